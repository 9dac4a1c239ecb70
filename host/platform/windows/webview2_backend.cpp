/*
 * Hosts the app's page in a native window through the WebView2 COM interfaces and passes what
 * happens there on to a ShellEvents object. create() finds and loads the runtime, asks for an
 * environment, whose callback asks for a controller, whose callback runs configure(); create()
 * pumps messages until that chain ends or a quit arrives. configure() sets up the view and
 * registers the handlers that serve assets and report messages, crashes, keys and downloads. Until
 * a view exists, and again after close(), the calls that steer the page do nothing. Scripts, page
 * messages and granted permissions are limited to URLs of the app's own origin.
 */
#include "platform/windows/webview2_backend.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "core/runtime_check.hpp"
#include "core/settings.hpp"
#include "core/web_view_seams.hpp"
#include "platform/windows/runtime_discovery.hpp"
#include "platform/windows/system.hpp"
#include "platform/windows/utf.hpp"
#include "platform/windows/webview2.hpp"

namespace lumora::host::windows {

namespace {

using namespace wv2;

constexpr wchar_t kBrowserArguments[] = L"--disable-features=msSmartScreenProtection";

// The relay's way to the host; the relay itself is the one every backend uses.
constexpr std::string_view kDeliver = "(text) => window.chrome.webview.postMessage(text)";

// Owns one COM reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  // Leaves the source empty, so the reference changes owner without touching its count and is
  // released once.
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }
  // Adopts `p` without AddRef: the caller hands over a reference it already owns. For a borrowed
  // pointer use share().
  void reset(T* p = nullptr) {
    if (p_) p_->Release();
    p_ = p;
  }
  // Takes a new reference to `p`.
  void share(T* p) {
    // AddRef has to come before reset(). If `p` is the pointer already held with a count of 1, the
    // count goes 1, 2, 1; the other way round it would reach 0 and destroy the object.
    if (p) p->AddRef();
    reset(p);
  }
  // For out-parameters. The old reference is dropped first, since the callee overwrites the
  // pointer blindly, and what it writes is owned as it stands, because COM returns out-pointers
  // already counted.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Asks for another interface on the same object. False means that this pointer is empty or the
  // object does not offer the interface, which is how the code below probes for features an older
  // runtime may lack.
  template <class U>
  bool query(ComPtr<U>& out) const {
    return p_ && SUCCEEDED(p_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put())));
  }

 private:
  T* p_ = nullptr;
};

// A string the runtime allocated with CoTaskMemAlloc, as UTF-8.
std::string take_string(LPWSTR text) {
  // The text is copied before it is freed, so the caller's pointer is dead after this call and
  // must not be freed again.
  std::string out = utf::narrow(text);
  CoTaskMemFree(text);
  return out;
}

bool is_app_url(const std::string& url) { return kWindowsAppOrigin.contains(url); }

// IUnknown for an object of ours that implements one interface.
template <class Interface>
class ComObject : public Interface {
 public:
  // A successful answer carries a new reference that the caller must release; for an unknown
  // interface the out-pointer is cleared, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Interface::iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, and count_ with it, may be gone by the time
    // of the return.
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual because Release() deletes through this base: a Handler's function, and whatever it
  // captured, has to be destroyed too.
  virtual ~ComObject() = default;

 private:
  // Starts at 1, the creator's own reference. That is why a fresh object goes into a ComPtr
  // through put(), without another AddRef.
  std::atomic<ULONG> count_{1};
};

// A handler object for one event interface, forwarding Invoke to a function.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  // Interface pointers among the arguments are borrowed for the length of the call; a function
  // that keeps one must take its own reference, as configure() does with share().
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

// The parameters of an interface's Invoke.
template <class Method>
struct InvokeOf;
// Matching the member pointer type of Invoke deduces its parameter list. An Invoke taking
// (HRESULT, X*) gives a std::function<HRESULT(HRESULT, X*)> and a Handler with the same arguments,
// so no event needs a class of its own.
template <class C, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  using Function = std::function<HRESULT(Args...)>;
  template <class Interface>
  using Object = Handler<Interface, Args...>;
};

// Makes a handler; the caller's reference is released once the runtime holds its own.
template <class Interface>
ComPtr<Interface> handler(typename InvokeOf<decltype(&Interface::Invoke)>::Function fn) {
  // When the result is used as handler<...>(...).get() inside a call, the temporary lives to the
  // end of that full expression, so the pointer stays valid throughout the registration.
  ComPtr<Interface> p;
  *p.put() = new
      typename InvokeOf<decltype(&Interface::Invoke)>::template Object<Interface>(std::move(fn));
  return p;
}

// The environment's options, of which the runtime reads the browser arguments.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // The getters return a fresh copy each time, which the caller owns and frees.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy(kBrowserArguments, value);
  }
  // The options are fixed, so this setter and the others refuse.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    // Converted on the first call only; later calls copy the stored text.
    static const std::wstring minimum = utf::widen(kMinimumRuntimeVersion);
    return copy(minimum.c_str(), value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

 private:
  static HRESULT copy(const wchar_t* text, LPWSTR* out) {
    // The terminator is counted too: three characters take (3 + 1) * 2 = 8 bytes. The memory must
    // come from CoTaskMemAlloc, because the receiver frees it with CoTaskMemFree.
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    memcpy(*out, text, bytes);
    return S_OK;
  }
};

// The cast keeps the bits of the signed HRESULT, so 0x80004005 reaches error_text() as the same
// code.
std::string hresult_text(HRESULT hr) { return error_text(static_cast<DWORD>(hr)); }

// %AppData%\<executable file name>: the page's storage survives restarts there.
std::wstring user_data_folder() {
  wchar_t app_data[MAX_PATH * 2];
  // Returns 0 when the variable is not set, and the size needed, not the length written, when the
  // buffer is too small. Both cases are caught below before app_data is read.
  DWORD length = GetEnvironmentVariableW(L"AppData", app_data, MAX_PATH * 2);
  wchar_t exe[MAX_PATH * 2];
  DWORD exe_length = GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  std::wstring name(exe, exe_length);
  // C:\Apps\Demo.exe becomes Demo.exe. With no separator, npos + 1 wraps to 0 and the whole name
  // is kept.
  name = name.substr(name.find_last_of(L"\\/") + 1);
  // Without a usable AppData the result is the bare file name, a relative path.
  if (length == 0 || length >= MAX_PATH * 2) return name;
  return std::wstring(app_data, length) + L"\\" + name;
}

class WebView2Backend;

// What the creation callbacks touch. They can run after create() has stopped waiting (a quit
// came first), so they share this and never the stack frame of create().
struct Creation {
  WebView2Backend* backend = nullptr;  // null once nobody waits any more
  CreateEnvironmentEntry entry = nullptr;
  int runtime_type = kInstalledRuntime;
  std::wstring user_data;
  // Counts the tries that failed at once and those that failed in the callback alike, so the limit
  // of two holds for both together.
  int attempts = 0;
  // The condition create() pumps on; set it only when `error` holds the final outcome.
  bool done = false;
  // Empty means success. A failed first try may leave its text here until finish() replaces it
  // with the final outcome.
  std::optional<std::string> error;

  void finish(std::optional<std::string> outcome) {
    error = std::move(outcome);
    done = true;
  }
};

class WebView2Backend final : public WebViewBackend {
 public:
  // close() leaves the pointers empty, so running it again after an explicit close() does nothing.
  ~WebView2Backend() override { close(); }

  // Returns the error text, or nothing. Nothing also covers a quit during the wait, so it does not
  // prove that a view exists; the other methods therefore test their pointers.
  std::optional<std::string> create(HWND window, ShellEvents& events) override {
    window_ = window;
    events_ = &events;
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE means COM is already running on this thread in another mode, which is
    // accepted here.
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) return "COM: " + hresult_text(com);

    auto runtime = find_runtime();
    if (!runtime) return std::string("no WebView2 runtime is installed");
    // The library is never unloaded, since the environment, controller and view run its code for
    // as long as they live.
    HMODULE library = LoadLibraryW(client_dll(runtime->folder).c_str());
    if (!library)
      return "cannot load the WebView2 runtime from " + utf::narrow(runtime->folder) + ": " +
             error_text(GetLastError());
    auto entry = reinterpret_cast<CreateEnvironmentEntry>(
        reinterpret_cast<void*>(GetProcAddress(library, kCreateEnvironmentEntry)));
    if (!entry)
      return "the WebView2 runtime in " + utf::narrow(runtime->folder) +
             " has no environment entry point";

    auto creation = std::make_shared<Creation>();
    creation->backend = this;
    creation->entry = entry;
    creation->runtime_type = runtime->type;
    creation->user_data = user_data_folder();
    // If both tries fail at once, `done` is already set on return and the wait below has nothing
    // to wait for.
    start_environment(creation);
    // Creation completes through the message loop. A quit on the way ends the wait; the
    // callbacks still to come find the state they share and nothing else.
    if (!pump_until(creation->done)) {
      // Turns the callbacks still to come into no-ops: a late environment is ignored and a late
      // controller is closed at once. A quit is not reported as an error.
      creation->backend = nullptr;
      return std::nullopt;
    }
    return creation->error;
  }

  void navigate(const std::string& url) override {
    if (view_) view_->Navigate(utf::widen(url).c_str());
  }

  void execute_script(const std::string& script) override {
    // Host answers are for the app's own page only, never a page of another origin.
    if (!view_) return;
    LPWSTR source = nullptr;
    // The source is read at the moment of the call, because the view may have navigated since the
    // script was made. A script meant for a page that has gone is dropped silently.
    if (FAILED(view_->get_Source(&source)) || !is_app_url(take_string(source))) return;
    view_->ExecuteScript(utf::widen(script).c_str(), nullptr);
  }

  void set_bounds(const RECT& bounds) override {
    if (controller_) controller_->put_Bounds(bounds);
  }
  void set_scale(double scale) override {
    // Remembered even without a controller: a scale set before creation finishes is applied by
    // configure().
    scale_ = scale;
    if (controller3_) controller3_->put_RasterizationScale(scale);
  }
  void set_visible(bool visible) override {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }
  void focus() override {
    if (controller_) controller_->MoveFocus(0);
  }
  void close() override {
    // The controller is closed explicitly first, which shuts the view down even if something else
    // still holds a reference. Emptying the pointers then makes later calls harmless.
    if (controller_) controller_->Close();
    view_.reset();
    controller3_.reset();
    controller_.reset();
    environment_.reset();
  }
  std::string root_url() const override { return kWindowsAppOrigin.root_url(); }

 private:
  // Asks the runtime for an environment; a failure is tried once more, as a browser process
  // that could not start (a stale instance still closing, say) often starts the second time.
  static void start_environment(const std::shared_ptr<Creation>& creation) {
    // Loops only over failures reported at once; one reported later comes back through
    // on_environment_created(). If try 1 fails here and try 2 is accepted but fails in its
    // callback, attempts is 2 and creation ends.
    while (creation->attempts < 2) {
      ++creation->attempts;
      ComPtr<EnvironmentOptions> options;
      *options.put() = new EnvironmentOptions;
      // The lambda holds the shared_ptr by value, which keeps the Creation alive for as long as
      // the runtime keeps the handler, even after create() has returned.
      auto on_environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [creation](HRESULT hr, ICoreWebView2Environment* created) {
            on_environment_created(creation, hr, created);
            return S_OK;
          });
      HRESULT hr = creation->entry(true, creation->runtime_type, creation->user_data.c_str(),
                                   options.get(), on_environment.get());
      // Accepted, not finished: from here the callback carries the creation on.
      if (SUCCEEDED(hr)) return;
      creation->error = "cannot create the web view environment: " + hresult_text(hr);
    }
    // Both tries are spent; `error` holds the text of the last one.
    creation->done = true;
  }

  static void on_environment_created(const std::shared_ptr<Creation>& creation, HRESULT hr,
                                     IUnknown* created) {
    // create() has stopped waiting, so the backend must not be touched; it may no longer exist.
    if (!creation->backend) return;
    // The object is used only through the interface it says it has, as the published loader
    // does: the runtime's object need not be laid out as the one we declare.
    ComPtr<ICoreWebView2Environment> environment;
    if (SUCCEEDED(hr) && created &&
        FAILED(created->QueryInterface(ICoreWebView2Environment::iid,
                                       reinterpret_cast<void**>(environment.put()))))
      hr = E_NOINTERFACE;
    if (FAILED(hr) || !environment) {
      // Success without an object still counts as a failure, and it needs a failure code for the
      // message.
      if (SUCCEEDED(hr)) hr = E_POINTER;
      creation->error = "cannot create the web view environment: " + hresult_text(hr);
      if (creation->attempts < 2)
        start_environment(creation);
      else
        creation->done = true;
      return;
    }
    // Valid because a non-null backend means create() is still pumping messages further up the
    // stack.
    WebView2Backend& self = *creation->backend;
    // Adds the backend's own reference; the local pointer releases its own at the end of this
    // function.
    self.environment_.share(environment.get());
    auto on_controller = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [creation](HRESULT hr, ICoreWebView2Controller* controller) {
          if (!creation->backend) {
            // Nobody waits for it: the program is ending.
            if (controller) controller->Close();
          } else if (FAILED(hr) || !controller) {
            creation->finish("cannot create the web view controller: " + hresult_text(hr));
          } else {
            // The result of configure() is the result of the whole creation, so its handlers are
            // in place before create() returns and the host can navigate.
            creation->finish(creation->backend->configure(controller));
          }
          return S_OK;
        });
    hr = self.environment_->CreateCoreWebView2Controller(self.window_, on_controller.get());
    // When the request is refused at once, the outcome is recorded here, so that the wait in
    // create() ends.
    if (FAILED(hr)) creation->finish("cannot create the web view controller: " + hresult_text(hr));
  }

  std::optional<std::string> configure(ICoreWebView2Controller* controller) {
    // The controller is only lent for the callback, so a reference of our own is taken.
    controller_.share(controller);
    if (FAILED(controller->get_CoreWebView2(view_.put())) || !view_)
      return std::string("the web view controller has no web view");

    ComPtr<ICoreWebView2Controller2> controller2;
    // This interface and the later ones are optional: on a runtime without them the setting is
    // skipped and creation still succeeds.
    if (controller_.query(controller2))
      controller2->put_DefaultBackgroundColor(Color{0, 0, 0, 0});  // fully transparent
    // The window follows its monitor's DPI itself (WM_DPICHANGED) and sets the scale with the
    // bounds, so the page is drawn at the size the window is.
    if (controller_.query(controller3_)) {
      controller3_->put_ShouldDetectMonitorScaleChanges(FALSE);
      controller3_->put_RasterizationScale(scale_);
    }
    apply_settings();

    // Reused by every registration below, because no handler is ever removed one by one. Most of
    // them capture `this`, so the backend has to outlive the events of the view.
    EventRegistrationToken token{};
    // Runs in each new document before the page's own scripts, so it must be registered before the
    // first navigation.
    view_->AddScriptToExecuteOnDocumentCreated(
        utf::widen(relay_script(kWindowsAppOrigin, kDeliver)).c_str(), nullptr);
    // The request event is raised only for URLs that match a filter; without this one no asset
    // request would reach the handler below.
    view_->AddWebResourceRequestedFilter(utf::widen(kWindowsAppOrigin.root_url() + "*").c_str(),
                                         resource_context_all);
    view_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              answer_asset_request(args);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              LPWSTR source = nullptr, text = nullptr;
              // Whatever page is loaded can post messages, so the sender's URL is checked before
              // the text is read. A message that is not a string fails the next call and is
              // ignored.
              if (FAILED(args->get_Source(&source)) || !is_app_url(take_string(source)))
                return S_OK;
              if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text)
                events_->page_message(take_string(text));
              return S_OK;
            })
            .get(),
        &token);
    view_->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
              events_->navigation_completed();
              return S_OK;
            })
            .get(),
        &token);
    view_->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                                 [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                   ProcessFailedKind kind = unknown_process_exited;
                                   std::optional<int> known;
                                   // `known` stays empty if the kind cannot be read, which
                                   // classify_process_failure() treats as no crash.
                                   if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) known = kind;
                                   switch (classify_process_failure(known)) {
                                     case ProcessFailure::browser_gone:
                                       events_->browser_process_crashed();
                                       break;
                                     case ProcessFailure::page_gone:
                                       events_->web_process_crashed();
                                       break;
                                     case ProcessFailure::recovers:
                                       break;
                                   }
                                   return S_OK;
                                 })
                                 .get(),
                             &token);
    view_->add_PermissionRequested(
        handler<ICoreWebView2PermissionRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
              // The app's own pages get what they ask for; other origins keep the default.
              LPWSTR uri = nullptr;
              if (SUCCEEDED(args->get_Uri(&uri)) && is_app_url(take_string(uri)))
                args->put_State(permission_allow);
              return S_OK;
            })
            .get(),
        &token);
    controller_->add_AcceleratorKeyPressed(
        handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
              // Starts as key_up, so a kind that cannot be read forwards nothing.
              KeyEventKind kind = key_up;
              UINT key = 0;
              INT lparam = 0;
              args->get_KeyEventKind(&kind);
              args->get_VirtualKey(&key);
              args->get_KeyEventLParam(&lparam);
              if (kind == key_down || kind == system_key_down)
                PostMessageW(window_, kind == key_down ? WM_KEYDOWN : WM_SYSKEYDOWN, key, lparam);
              return S_OK;
            })
            .get(),
        &token);
    ComPtr<ICoreWebView2_4> view4;
    // Downloads are reported through this newer interface; without it the host hears nothing of
    // them.
    if (view_.query(view4)) {
      view4->add_DownloadStarting(
          handler<ICoreWebView2DownloadStartingEventHandler>(
              [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                download_starting(args);
                return S_OK;
              })
              .get(),
          &token);
    }
    return std::nullopt;
  }

  // The host names the file (never one that exists) and hears how the download ended; the
  // page's panel is the only one the user sees, so the web view's own flyout stays hidden.
  void download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    args->put_Handled(TRUE);
    ComPtr<ICoreWebView2DownloadOperation> operation;
    std::string url;
    LPWSTR uri = nullptr;
    // If the operation or its address is missing, `url` stays empty and the host is still asked
    // for a destination.
    if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation &&
        SUCCEEDED(operation->get_Uri(&uri)) && uri)
      url = take_string(uri);
    std::string suggested;
    LPWSTR proposed = nullptr;
    if (SUCCEEDED(args->get_ResultFilePath(&proposed)) && proposed) {
      // PathFindFileNameW returns a pointer into the same buffer, so the name is copied before the
      // buffer is freed, and `proposed` itself is what gets freed. C:\Downloads\a.pdf gives a.pdf.
      suggested = utf::narrow(PathFindFileNameW(proposed));
      CoTaskMemFree(proposed);
    }
    // Ids start at 1 and are never reused by this backend; the same id comes back in
    // download_finished().
    uint64_t id = ++downloads_started_;
    auto path = events_->download_destination(id, url, suggested);
    // No path means the host refuses the download. No download_finished() follows, because the
    // state handler is not registered yet.
    if (!path) {
      args->put_Cancel(TRUE);
      return;
    }
    args->put_ResultFilePath(path->c_str());
    if (!operation) return;
    EventRegistrationToken token;
    operation->add_StateChanged(
        handler<ICoreWebView2StateChangedEventHandler>([this, id](
                                                           ICoreWebView2DownloadOperation* sender,
                                                           IUnknown*) {
          // The starting value makes a state that cannot be read count as still running, so no
          // false end is reported.
          DownloadState state = download_in_progress;
          sender->get_State(&state);
          if (state == download_in_progress) return S_OK;
          DownloadInterruptReason reason = download_interrupt_none;
          sender->get_InterruptReason(&reason);
          // The text is empty for a completed download and gives the numeric reason for an
          // interrupted one.
          events_->download_finished(
              id, state == download_completed,
              state == download_completed
                  ? ""
                  : "interrupted (reason " + std::to_string(static_cast<int>(reason)) + ")");
          return S_OK;
        }).get(),
        &token);
  }

  void apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
#ifdef NDEBUG
    // Release builds only; a build without NDEBUG keeps the context menu.
    settings->put_AreDefaultContextMenusEnabled(FALSE);
#endif
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // The relay script posts its text through window.chrome.webview, which needs web messages
    // switched on.
    settings->put_IsWebMessageEnabled(TRUE);
    ComPtr<ICoreWebView2Settings2> settings2;
    if (settings.query(settings2)) {
      LPWSTR agent = nullptr;
      // The runtime's own agent string is the starting point; if it cannot be read, the agent is
      // left as it is.
      if (SUCCEEDED(settings2->get_UserAgent(&agent)) && agent) {
        settings2->put_UserAgent(utf::widen(with_user_agent_token(take_string(agent))).c_str());
      }
    }
    ComPtr<ICoreWebView2Settings3> settings3;
    // Turns off the browser's own shortcuts, such as find and print.
    if (settings.query(settings3)) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    ComPtr<ICoreWebView2Settings5> settings5;
    if (settings.query(settings5)) settings5->put_IsPinchZoomEnabled(TRUE);
    ComPtr<ICoreWebView2Settings6> settings6;
    if (settings.query(settings6)) settings6->put_IsSwipeNavigationEnabled(FALSE);
  }

  void answer_asset_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    // Returning without a response, here or below, leaves the request to the web view's normal
    // handling.
    if (FAILED(args->get_Request(request.put())) || !request) return;
    LPWSTR uri = nullptr, method = nullptr;
    request->get_Uri(&uri);
    request->get_Method(&method);
    auto path = kWindowsAppOrigin.asset_path(take_string(uri));
    std::string verb = take_string(method);
    if (!path || verb.empty()) return;
    Request req;
    req.method = verb;
    req.path = *path;
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
    if (SUCCEEDED(request->get_Headers(headers.put())) && headers &&
        SUCCEEDED(headers->GetIterator(it.put())) && it) {
      BOOL has = FALSE;
      // `has` stays FALSE if the first query fails, and the loop is then skipped.
      for (it->get_HasCurrentHeader(&has); has; it->MoveNext(&has)) {
        LPWSTR name = nullptr, value = nullptr;
        // Stops at a header that cannot be read; the request goes on with those gathered so far.
        if (FAILED(it->GetCurrentHeader(&name, &value))) break;
        req.headers.emplace_back(take_string(name), take_string(value));
      }
    }

    Response response = events_->serve_asset(req);
    // `body` only points at the bytes, possibly inside `response`, so `response` must live until
    // the stream has been made. SHCreateMemStream copies them.
    std::string_view body = response.owned.empty() ? response.body : response.owned;
    std::wstring header_text;
    // The runtime takes all headers as one text, a "Name: value" line each, ended by CR LF.
    for (const auto& [name, value] : response.headers)
      header_text += utf::widen(name) + L": " + utf::widen(value) + L"\r\n";
    ComPtr<IStream> stream;
    *stream.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                      static_cast<UINT>(body.size()));
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(
            stream.get(), response.status, utf::widen(reason_phrase(response.status)).c_str(),
            header_text.c_str(), answer.put())) &&
        answer)
      args->put_Response(answer.get());
  }

  HWND window_ = nullptr;
  ShellEvents* events_ = nullptr;
  uint64_t downloads_started_ = 0;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2Controller3> controller3_;
  ComPtr<ICoreWebView2> view_;
  // Holds 1.0 until set_scale() is called; configure() applies whatever is here.
  double scale_ = 1.0;
};

}  // namespace

// Takes a plain optional int, so a caller needs none of the runtime's types and can say that the
// kind is unknown.
ProcessFailure classify_process_failure(std::optional<int> kind) {
  if (!kind) return ProcessFailure::recovers;  // an event that cannot say is no crash
  switch (*kind) {
    case browser_process_exited:
      return ProcessFailure::browser_gone;
    case render_process_exited:
    // A page that hangs is treated like one whose process has died.
    case render_process_unresponsive:
      return ProcessFailure::page_gone;
    case frame_render_process_exited:  // a frame's renderer; the page itself goes on
    case utility_process_exited:
    case sandbox_helper_process_exited:
    case gpu_process_exited:
    case ppapi_plugin_process_exited:
    case ppapi_broker_process_exited:
    case unknown_process_exited:
    // A kind added by a newer runtime also lands here and is not reported as a crash.
    default:
      return ProcessFailure::recovers;
  }
}

// Building the object starts nothing; the runtime is looked up and loaded in create().
std::unique_ptr<WebViewBackend> make_webview2_backend() {
  return std::make_unique<WebView2Backend>();
}

}  // namespace lumora::host::windows
