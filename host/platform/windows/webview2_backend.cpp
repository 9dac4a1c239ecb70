#include "platform/windows/webview2_backend.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include <atomic>
#include <functional>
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
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) p_->Release();
    p_ = p;
  }
  // Takes a new reference to `p`.
  void share(T* p) {
    if (p) p->AddRef();
    reset(p);
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  template <class U>
  bool query(ComPtr<U>& out) const {
    return p_ && SUCCEEDED(p_->QueryInterface(U::iid, reinterpret_cast<void**>(out.put())));
  }

 private:
  T* p_ = nullptr;
};

// A string the runtime allocated with CoTaskMemAlloc, as UTF-8.
std::string take_string(LPWSTR text) {
  std::string out = utf::narrow(text);
  CoTaskMemFree(text);
  return out;
}

bool is_app_url(const std::string& url) { return kWindowsAppOrigin.contains(url); }

// IUnknown for an object of ours that implements one interface.
template <class Interface>
class ComObject : public Interface {
 public:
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
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> count_{1};
};

// A handler object for one event interface, forwarding Invoke to a function.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

// The parameters of an interface's Invoke.
template <class Method>
struct InvokeOf;
template <class C, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  using Function = std::function<HRESULT(Args...)>;
  template <class Interface>
  using Object = Handler<Interface, Args...>;
};

// Makes a handler; the caller's reference is released once the runtime holds its own.
template <class Interface>
ComPtr<Interface> handler(typename InvokeOf<decltype(&Interface::Invoke)>::Function fn) {
  ComPtr<Interface> p;
  *p.put() = new
      typename InvokeOf<decltype(&Interface::Invoke)>::template Object<Interface>(std::move(fn));
  return p;
}

// The environment's options, of which the runtime reads the browser arguments.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy(kBrowserArguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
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
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    memcpy(*out, text, bytes);
    return S_OK;
  }
};

std::string hresult_text(HRESULT hr) { return error_text(static_cast<DWORD>(hr)); }

// %AppData%\<executable file name>: the page's storage survives restarts there.
std::wstring user_data_folder() {
  wchar_t app_data[MAX_PATH * 2];
  DWORD length = GetEnvironmentVariableW(L"AppData", app_data, MAX_PATH * 2);
  wchar_t exe[MAX_PATH * 2];
  DWORD exe_length = GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  std::wstring name(exe, exe_length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  if (length == 0 || length >= MAX_PATH * 2) return name;
  return std::wstring(app_data, length) + L"\\" + name;
}

class WebView2Backend final : public WebViewBackend {
 public:
  ~WebView2Backend() override { close(); }

  std::optional<std::string> create(HWND window, ShellEvents& events) override {
    window_ = window;
    events_ = &events;
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) return "COM: " + hresult_text(com);

    auto folder = runtime_folder();
    if (!folder) return std::string("no WebView2 runtime is installed");
    HMODULE runtime = LoadLibraryW(client_dll(*folder).c_str());
    if (!runtime)
      return "cannot load the WebView2 runtime from " + utf::narrow(*folder) + ": " +
             error_text(GetLastError());
    auto entry = reinterpret_cast<CreateEnvironmentEntry>(
        reinterpret_cast<void*>(GetProcAddress(runtime, kCreateEnvironmentEntry)));
    if (!entry)
      return "the WebView2 runtime in " + utf::narrow(*folder) + " has no environment entry point";

    std::optional<std::string> error;
    bool done = false;
    auto on_controller = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT hr, ICoreWebView2Controller* controller) {
          if (FAILED(hr) || !controller)
            error = "cannot create the web view controller: " + hresult_text(hr);
          else
            error = configure(controller);
          done = true;
          return S_OK;
        });
    auto on_environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT hr, ICoreWebView2Environment* environment) {
          if (FAILED(hr) || !environment) {
            error = "cannot create the web view environment: " + hresult_text(hr);
            done = true;
            return S_OK;
          }
          environment_.share(environment);
          hr = environment->CreateCoreWebView2Controller(window_, on_controller.get());
          if (FAILED(hr)) {
            error = "cannot create the web view controller: " + hresult_text(hr);
            done = true;
          }
          return S_OK;
        });
    ComPtr<EnvironmentOptions> options;
    *options.put() = new EnvironmentOptions;
    std::wstring data = user_data_folder();
    // Runtime type 0: the installed Evergreen runtime.
    HRESULT hr = entry(true, 0, data.c_str(), options.get(), on_environment.get());
    if (FAILED(hr)) return "cannot create the web view environment: " + hresult_text(hr);
    // Creation completes through the message loop.
    MSG message;
    while (!done && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!done) return std::string("the web view was still being created when the program ended");
    return error;
  }

  void navigate(const std::string& url) override {
    if (view_) view_->Navigate(utf::widen(url).c_str());
  }

  void execute_script(const std::string& script) override {
    // Host answers are for the app's own page only, never a page of another origin.
    if (!view_) return;
    LPWSTR source = nullptr;
    if (FAILED(view_->get_Source(&source)) || !is_app_url(take_string(source))) return;
    view_->ExecuteScript(utf::widen(script).c_str(), nullptr);
  }

  void set_bounds(const RECT& bounds) override {
    if (controller_) controller_->put_Bounds(bounds);
  }
  void set_visible(bool visible) override {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }
  void focus() override {
    if (controller_) controller_->MoveFocus(0);
  }
  void close() override {
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    environment_.reset();
  }
  std::string root_url() const override { return kWindowsAppOrigin.root_url(); }

 private:
  std::optional<std::string> configure(ICoreWebView2Controller* controller) {
    controller_.share(controller);
    if (FAILED(controller->get_CoreWebView2(view_.put())) || !view_)
      return std::string("the web view controller has no web view");

    ComPtr<ICoreWebView2Controller2> controller2;
    if (controller_.query(controller2))
      controller2->put_DefaultBackgroundColor(Color{0, 0, 0, 0});  // fully transparent
    ComPtr<ICoreWebView2Controller3> controller3;
    if (controller_.query(controller3)) {
      controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
      controller3->put_RasterizationScale(1.0);
    }
    apply_settings();

    EventRegistrationToken token{};
    view_->AddScriptToExecuteOnDocumentCreated(
        utf::widen(relay_script(kWindowsAppOrigin, kDeliver)).c_str(), nullptr);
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
                                   ProcessFailedKind kind = browser_process_exited;
                                   args->get_ProcessFailedKind(&kind);
                                   if (kind == browser_process_exited)
                                     events_->browser_process_crashed();
                                   else if (kind == render_process_exited)
                                     events_->web_process_crashed();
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
    if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation &&
        SUCCEEDED(operation->get_Uri(&uri)) && uri)
      url = take_string(uri);
    std::string suggested;
    LPWSTR proposed = nullptr;
    if (SUCCEEDED(args->get_ResultFilePath(&proposed)) && proposed) {
      suggested = utf::narrow(PathFindFileNameW(proposed));
      CoTaskMemFree(proposed);
    }
    uint64_t id = ++downloads_started_;
    auto path = events_->download_destination(id, url, suggested);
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
          DownloadState state = download_in_progress;
          sender->get_State(&state);
          if (state == download_in_progress) return S_OK;
          DownloadInterruptReason reason = download_interrupt_none;
          sender->get_InterruptReason(&reason);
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
    settings->put_AreDefaultContextMenusEnabled(FALSE);
#endif
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    ComPtr<ICoreWebView2Settings2> settings2;
    if (settings.query(settings2)) {
      LPWSTR agent = nullptr;
      if (SUCCEEDED(settings2->get_UserAgent(&agent)) && agent) {
        settings2->put_UserAgent(utf::widen(with_user_agent_token(take_string(agent))).c_str());
      }
    }
    ComPtr<ICoreWebView2Settings3> settings3;
    if (settings.query(settings3)) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    ComPtr<ICoreWebView2Settings5> settings5;
    if (settings.query(settings5)) settings5->put_IsPinchZoomEnabled(TRUE);
    ComPtr<ICoreWebView2Settings6> settings6;
    if (settings.query(settings6)) settings6->put_IsSwipeNavigationEnabled(FALSE);
  }

  void answer_asset_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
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
      for (it->get_HasCurrentHeader(&has); has; it->MoveNext(&has)) {
        LPWSTR name = nullptr, value = nullptr;
        if (FAILED(it->GetCurrentHeader(&name, &value))) break;
        req.headers.emplace_back(take_string(name), take_string(value));
      }
    }

    Response response = events_->serve_asset(req);
    std::string_view body = response.owned.empty() ? response.body : response.owned;
    std::wstring header_text;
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
  ComPtr<ICoreWebView2> view_;
};

}  // namespace

std::unique_ptr<WebViewBackend> make_webview2_backend() {
  return std::make_unique<WebView2Backend>();
}

}  // namespace lumora::host::windows
