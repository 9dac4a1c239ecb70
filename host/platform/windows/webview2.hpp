/*
 * Describes WebView2's binary COM interface, so that calls reach the right virtual-table slots.
 * The entry point delivers an environment to a completed handler, the environment creates a
 * controller, and the controller gives out the view, which in turn gives out settings and accepts
 * event handlers. An event reaches the host through a handler's Invoke, usually with an args
 * object to query or answer. Adding, removing or moving a virtual method shifts the slots after
 * it, in derived interfaces as well, and calls would then land in the wrong function.
 */
#pragma once

// The WebView2 interfaces this backend uses, declared by the project itself. Interface IDs and
// method order follow Microsoft's published WebView2 SDK 1.0.1245.22 (a release with
// every interface below). A slot the backend never calls is a placeholder with the SDK's name
// and no parameters: only its position in the table matters.

#include <objidl.h>
#include <windows.h>

#include <cstdint>

namespace lumora::host::windows::wv2 {

// To start using a placeholder, replace it in place with the full signature. Calling it as
// declared would pass none of the arguments the real method expects.
#define LUMORA_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" as a GUID, at compile time.
constexpr GUID guid(const char (&text)[37]) {
  // Reads digits from a fixed offset. Letters must be lowercase: 'A' - 'a' + 10 would be -22. The
  // array size of 37 is 36 characters plus the terminator, so text of another length does not
  // compile.
  auto hex = [&](int at, int digits) {
    unsigned long value = 0;
    for (int i = at; i < at + digits; ++i) {
      char c = text[i];
      value = value * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
  };
  // The dashes sit at 8, 13, 18 and 23, so the first three fields start at 0, 9 and 14.
  GUID id{hex(0, 8),
          static_cast<unsigned short>(hex(9, 4)),
          static_cast<unsigned short>(hex(14, 4)),
          {}};
  // The last eight bytes are read in text order, two digits each. The step from 21 to 24 skips the
  // dash at 23.
  int at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<unsigned char>(hex(at[i], 2));
  return id;
}

// Filled in by an add_ method and meant for the matching remove_ method. The remove_ methods here
// are all placeholders, so a registration is not undone one by one through these declarations.
struct EventRegistrationToken {
  int64_t value;
};

// Passed by value, so the member order is part of the call. Opaque black is {255, 0, 0, 0}, while
// {0, 0, 0, 255} is blue with zero alpha.
struct Color {
  BYTE A, R, G, B;
};

// The runtime writes these numbers through a pointer, so both the values and the int size are
// fixed by the interface. Losing the browser process ends the whole view, while losing a render
// process affects the page content.
enum ProcessFailedKind : int {
  browser_process_exited = 0,
  render_process_exited = 1,
  render_process_unresponsive = 2,
  frame_render_process_exited = 3,
  utility_process_exited = 4,
  sandbox_helper_process_exited = 5,
  gpu_process_exited = 6,
  ppapi_plugin_process_exited = 7,
  ppapi_broker_process_exited = 8,
  unknown_process_exited = 9,
};
// The default state leaves the decision to the browser, which may ask the user; the other two
// settle it without a prompt.
enum PermissionState : int { permission_default = 0, permission_allow = 1, permission_deny = 2 };
// Zero makes a request filter match every kind of resource, so only the address pattern narrows
// it.
enum WebResourceContext : int { resource_context_all = 0 };
// The system kinds are for keys pressed together with Alt, as with the window messages
// WM_SYSKEYDOWN and WM_SYSKEYUP.
enum KeyEventKind : int { key_down = 0, key_up = 1, system_key_down = 2, system_key_up = 3 };

// Declared ahead because the handlers below take pointers to interfaces that are defined only
// later.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// Implemented by the host and called by the runtime. The HRESULT has to be checked before the
// pointer is used, and the pointer is only lent for the call: a handler that keeps the environment
// must AddRef it.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID iid = guid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* created) = 0;
};

// Creation is asynchronous and the result arrives through the creating thread's message loop. Code
// that waits for it must keep pumping messages, as pump_until does; a plain blocking wait would
// never see the answer.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID iid = guid("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* created) = 0;
};

// Here the roles are reversed: the host implements the object and the runtime calls it. Every
// method therefore has its real signature, since a placeholder could be called with arguments it
// does not declare.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr GUID iid = guid("2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5");
  // Strings returned through LPWSTR* are freed by the receiver with CoTaskMemFree, so an
  // implementation has to allocate them with CoTaskMemAlloc.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// The source of both controllers and responses, so it has to be kept for as long as requests are
// answered.
struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID iid = guid("b96d755e-0319-4e92-a296-23436f46a1fc");
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // The body is a stream, and the headers are one string with a line per header. The finished
  // response goes to put_Response of the request's args.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;
  LUMORA_SLOT(get_BrowserVersionString);
  LUMORA_SLOT(add_NewBrowserVersionAvailable);
  LUMORA_SLOT(remove_NewBrowserVersionAvailable);
};

struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
  static constexpr GUID iid = guid("9f760f8a-fb79-42be-9990-7b56900fa9c7");
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(KeyEventKind* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;
  // Has the layout of a key message's lParam, where bit 30 tells an auto-repeated press from a
  // first one.
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) = 0;
  LUMORA_SLOT(get_PhysicalKeyStatus);
  LUMORA_SLOT(get_Handled);
  LUMORA_SLOT(put_Handled);
};

// The sender is the controller and not the view, because key events are registered on the
// controller.
struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
  static constexpr GUID iid = guid("b29c7e28-fa79-41a8-8e44-65811c76dcb2");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender,
                                           ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

// The window side of a web view: visibility, position, focus and keys. The page side is reached
// through get_CoreWebView2.
struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID iid = guid("4d00c0d1-9434-4eb6-8078-8697a560334f");
  LUMORA_SLOT(get_IsVisible);
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  LUMORA_SLOT(get_Bounds);
  // The rectangle is relative to the parent window's client area, so it has to be set again when
  // that window changes size.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  LUMORA_SLOT(get_ZoomFactor);
  LUMORA_SLOT(put_ZoomFactor);
  LUMORA_SLOT(add_ZoomFactorChanged);
  LUMORA_SLOT(remove_ZoomFactorChanged);
  LUMORA_SLOT(SetBoundsAndZoomFactor);
  // The SDK has an enum for the reason; a plain int is passed the same way.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  LUMORA_SLOT(add_MoveFocusRequested);
  LUMORA_SLOT(remove_MoveFocusRequested);
  LUMORA_SLOT(add_GotFocus);
  LUMORA_SLOT(remove_GotFocus);
  LUMORA_SLOT(add_LostFocus);
  LUMORA_SLOT(remove_LostFocus);
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) = 0;
  LUMORA_SLOT(remove_AcceleratorKeyPressed);
  LUMORA_SLOT(get_ParentWindow);
  LUMORA_SLOT(put_ParentWindow);
  LUMORA_SLOT(NotifyParentWindowPositionChanged);
  // Shuts the view down explicitly, without depending on when the last reference is released. The
  // controller and its view are not usable afterwards.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// Extends the first controller's table, so its methods follow the inherited ones. It is obtained
// with QueryInterface and this iid, which fails on a runtime too old to know it; callers must
// handle that case.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr GUID iid = guid("c979903e-d4ca-4228-92eb-47ee3fa96eab");
  LUMORA_SLOT(get_DefaultBackgroundColor);
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

struct ICoreWebView2Controller3 : ICoreWebView2Controller2 {
  static constexpr GUID iid = guid("f9614724-5d2b-41dc-aef7-73d62b51543b");
  LUMORA_SLOT(get_RasterizationScale);
  // The number of device pixels per layout pixel: a monitor at 144 DPI gives 144 / 96 = 1.5.
  virtual HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) = 0;
  LUMORA_SLOT(get_ShouldDetectMonitorScaleChanges);
  // While detection is on, the runtime adjusts the scale itself when the window changes monitors.
  // Turning it off leaves put_RasterizationScale as the one source of the scale.
  virtual HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) = 0;
  LUMORA_SLOT(add_RasterizationScaleChanged);
  LUMORA_SLOT(remove_RasterizationScaleChanged);
  LUMORA_SLOT(get_BoundsMode);
  LUMORA_SLOT(put_BoundsMode);
};

// Changed settings take effect with the next navigation, so they belong before the first Navigate.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID iid = guid("e562e4f0-d7fa-43ac-8d71-c05150499f00");
  LUMORA_SLOT(get_IsScriptEnabled);
  LUMORA_SLOT(put_IsScriptEnabled);
  LUMORA_SLOT(get_IsWebMessageEnabled);
  // Governs whether messages posted by the page reach the WebMessageReceived handler.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  LUMORA_SLOT(get_AreDefaultScriptDialogsEnabled);
  LUMORA_SLOT(put_AreDefaultScriptDialogsEnabled);
  LUMORA_SLOT(get_IsStatusBarEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  LUMORA_SLOT(get_AreDevToolsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  LUMORA_SLOT(get_AreDefaultContextMenusEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  LUMORA_SLOT(get_AreHostObjectsAllowed);
  LUMORA_SLOT(put_AreHostObjectsAllowed);
  LUMORA_SLOT(get_IsZoomControlEnabled);
  // Covers zooming by keyboard and mouse wheel; pinch zoom has its own switch in
  // ICoreWebView2Settings5.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
  LUMORA_SLOT(get_IsBuiltInErrorPageEnabled);
  LUMORA_SLOT(put_IsBuiltInErrorPageEnabled);
};

struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  static constexpr GUID iid = guid("ee9a0f68-f46c-4e32-ac23-ef8cac224d2a");
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
};

struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  static constexpr GUID iid = guid("fdb5ab74-af33-4854-84f0-0a631deb5eba");
  LUMORA_SLOT(get_AreBrowserAcceleratorKeysEnabled);
  // Turns off the browser's own shortcuts, such as those for find, print and reload.
  // AcceleratorKeyPressed is still raised for these keys, so the host can handle them itself.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};

// Has only placeholders, yet it cannot be left out: the later settings interfaces derive from it,
// and put_IsPinchZoomEnabled would move up by four slots.
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
  static constexpr GUID iid = guid("cb56846c-4168-4d53-b04f-03b6d6796ff2");
  LUMORA_SLOT(get_IsPasswordAutosaveEnabled);
  LUMORA_SLOT(put_IsPasswordAutosaveEnabled);
  LUMORA_SLOT(get_IsGeneralAutofillEnabled);
  LUMORA_SLOT(put_IsGeneralAutofillEnabled);
};

struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
  static constexpr GUID iid = guid("183e7052-1d03-43a0-ab99-98e043b66b39");
  LUMORA_SLOT(get_IsPinchZoomEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;
};

struct ICoreWebView2Settings6 : ICoreWebView2Settings5 {
  static constexpr GUID iid = guid("11cb3acd-9bc8-43b8-83bf-f40753714f87");
  LUMORA_SLOT(get_IsSwipeNavigationEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr GUID iid = guid("30d68b7d-20d9-4752-a9ca-ec8448fbb5c1");
  // Failed navigations raise the same event, so this has to be read before the page is treated as
  // loaded.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
  LUMORA_SLOT(get_WebErrorStatus);
  LUMORA_SLOT(get_NavigationId);
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr GUID iid = guid("d33a35bf-1c49-4f98-93ab-006e0533fe1c");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID iid = guid("0f99a40c-e962-4207-9e92-e3d542eff849");
  // The address of the document that posted the message, which lets a handler tell its own pages
  // from others.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  LUMORA_SLOT(get_WebMessageAsJson);
  // Fails when the page posted something other than a string, so the result must be checked before
  // the pointer is used. The string is the caller's to free with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID iid = guid("57213f19-00e6-49fa-8e07-898ea01ecbd2");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Starts on the first header. A loop tests get_HasCurrentHeader, reads the pair and then calls
// MoveNext; the test comes first because the collection may be empty. Name and value are two
// separate allocations to free.
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  static constexpr GUID iid = guid("0702fc30-f43b-47bb-ab52-a42cb552ad9f");
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) = 0;
};

// Only the iterator is callable here, so finding a single header means walking through them all.
struct ICoreWebView2HttpRequestHeaders : IUnknown {
  static constexpr GUID iid = guid("e86cac0e-5523-465c-b536-8fb9fc8c8c60");
  LUMORA_SLOT(GetHeader);
  LUMORA_SLOT(GetHeaders);
  LUMORA_SLOT(Contains);
  LUMORA_SLOT(SetHeader);
  LUMORA_SLOT(RemoveHeader);
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) = 0;
};

// Gives access to address, method and headers; the body stays out of reach because get_Content is
// a placeholder.
struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr GUID iid = guid("97055cd4-512c-4264-8b5f-e3f446cea6a5");
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  LUMORA_SLOT(put_Uri);
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  LUMORA_SLOT(put_Method);
  LUMORA_SLOT(get_Content);
  LUMORA_SLOT(put_Content);
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// The host never looks inside a response: it receives one from CreateWebResourceResponse and
// passes it on to put_Response. The type only keeps those two calls matched.
struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr GUID iid = guid("aafcc94f-fa27-48fd-97df-830ef75aaec9");
  LUMORA_SLOT(get_Content);
  LUMORA_SLOT(put_Content);
  LUMORA_SLOT(get_Headers);
  LUMORA_SLOT(get_StatusCode);
  LUMORA_SLOT(put_StatusCode);
  LUMORA_SLOT(get_ReasonPhrase);
  LUMORA_SLOT(put_ReasonPhrase);
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID iid = guid("453e667f-12c7-49d4-be6d-ddbe7956f57a");
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  LUMORA_SLOT(get_Response);
  // If this is not called, the request carries on to the network as usual. GetDeferral is a
  // placeholder, so the response must be set before Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  LUMORA_SLOT(GetDeferral);
  LUMORA_SLOT(get_ResourceContext);
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID iid = guid("ab00b74c-15f1-4646-80e8-e76341d25d71");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID iid = guid("8155a9a4-1474-4a86-8cae-151b0fa6b8ca");
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID iid = guid("79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  static constexpr GUID iid = guid("973ae2ef-ff18-4894-8fb2-3c758f046810");
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  LUMORA_SLOT(get_PermissionKind);
  LUMORA_SLOT(get_IsUserInitiated);
  LUMORA_SLOT(get_State);
  // With no state set, the default applies. As with resource requests, the answer has to be given
  // inside Invoke because no deferral can be taken.
  virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
  LUMORA_SLOT(GetDeferral);
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  static constexpr GUID iid = guid("15e1c6a3-c72a-4df3-91d7-d097fbec6bfd");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

// An interrupted or completed download has stopped moving; an interrupted one has its cause in
// get_InterruptReason.
enum DownloadState : int {
  download_in_progress = 0,
  download_interrupted = 1,
  download_completed = 2
};
// COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON; the backend reports its number only.
enum DownloadInterruptReason : int { download_interrupt_none = 0 };

// The handler and the operation name each other, so one of them has to be declared ahead.
struct ICoreWebView2DownloadOperation;

// The args object carries no data and is typed as plain IUnknown. The new state is read from the
// sender with get_State.
struct ICoreWebView2StateChangedEventHandler : IUnknown {
  static constexpr GUID iid = guid("81336594-7ede-4ba9-bf71-acf0a95b58dd");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2DownloadOperation* sender,
                                           IUnknown* args) = 0;
};

// Outlives the event that announces the download. A host that follows it to the end registers for
// StateChanged here and holds a reference while it still needs the operation.
struct ICoreWebView2DownloadOperation : IUnknown {
  static constexpr GUID iid = guid("3d6b6cf2-afe1-44c7-a995-c65117714336");
  LUMORA_SLOT(add_BytesReceivedChanged);
  LUMORA_SLOT(remove_BytesReceivedChanged);
  LUMORA_SLOT(add_EstimatedEndTimeChanged);
  LUMORA_SLOT(remove_EstimatedEndTimeChanged);
  virtual HRESULT STDMETHODCALLTYPE add_StateChanged(
      ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  LUMORA_SLOT(remove_StateChanged);
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  LUMORA_SLOT(get_ContentDisposition);
  LUMORA_SLOT(get_MimeType);
  LUMORA_SLOT(get_TotalBytesToReceive);
  LUMORA_SLOT(get_BytesReceived);
  LUMORA_SLOT(get_EstimatedEndTime);
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(DownloadState* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InterruptReason(DownloadInterruptReason* reason) = 0;
  LUMORA_SLOT(Cancel);
  LUMORA_SLOT(Pause);
  LUMORA_SLOT(Resume);
  LUMORA_SLOT(get_CanResume);
};

// The only point at which a download can be redirected or refused before it runs. These choices
// must be made inside Invoke, since GetDeferral is a placeholder.
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
  static constexpr GUID iid = guid("e99bbe21-43e9-4544-a732-282764eafa60");
  virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(
      ICoreWebView2DownloadOperation** operation) = 0;
  LUMORA_SLOT(get_Cancel);
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
  // Takes a full path including the file name, not just a folder.
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
  LUMORA_SLOT(get_Handled);
  // TRUE suppresses the browser's own download display, so the host has to report progress or
  // failure itself.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  LUMORA_SLOT(GetDeferral);
};

struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
  static constexpr GUID iid = guid("efedc989-c396-41ca-83f7-07f845a55724");
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

// The page side of the web view. Handlers should be added before the first Navigate, or early
// events can be missed.
struct ICoreWebView2 : IUnknown {
  static constexpr GUID iid = guid("76eceacb-0462-4d94-ac83-423a6793775e");
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Returns before the page has loaded; the outcome arrives through NavigationCompleted.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  LUMORA_SLOT(NavigateToString);
  LUMORA_SLOT(add_NavigationStarting);
  LUMORA_SLOT(remove_NavigationStarting);
  LUMORA_SLOT(add_ContentLoading);
  LUMORA_SLOT(remove_ContentLoading);
  LUMORA_SLOT(add_SourceChanged);
  LUMORA_SLOT(remove_SourceChanged);
  LUMORA_SLOT(add_HistoryChanged);
  LUMORA_SLOT(remove_HistoryChanged);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  LUMORA_SLOT(remove_NavigationCompleted);
  LUMORA_SLOT(add_FrameNavigationStarting);
  LUMORA_SLOT(remove_FrameNavigationStarting);
  LUMORA_SLOT(add_FrameNavigationCompleted);
  LUMORA_SLOT(remove_FrameNavigationCompleted);
  LUMORA_SLOT(add_ScriptDialogOpening);
  LUMORA_SLOT(remove_ScriptDialogOpening);
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  LUMORA_SLOT(remove_PermissionRequested);
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
      ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
  LUMORA_SLOT(remove_ProcessFailed);
  // The script runs in each document created later, ahead of the page's own scripts, but not in
  // one that is already loaded. The handler is typed as IUnknown because any COM interface pointer
  // is passed alike.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                        IUnknown* handler) = 0;
  LUMORA_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  // Runs in the current document and returns before the script has finished; its result would go
  // to the handler.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* handler) = 0;
  LUMORA_SLOT(CapturePreview);
  LUMORA_SLOT(Reload);
  LUMORA_SLOT(PostWebMessageAsJson);
  LUMORA_SLOT(PostWebMessageAsString);
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  LUMORA_SLOT(remove_WebMessageReceived);
  LUMORA_SLOT(CallDevToolsProtocolMethod);
  LUMORA_SLOT(get_BrowserProcessId);
  LUMORA_SLOT(get_CanGoBack);
  LUMORA_SLOT(get_CanGoForward);
  LUMORA_SLOT(GoBack);
  LUMORA_SLOT(GoForward);
  LUMORA_SLOT(GetDevToolsProtocolEventReceiver);
  LUMORA_SLOT(Stop);
  LUMORA_SLOT(add_NewWindowRequested);
  LUMORA_SLOT(remove_NewWindowRequested);
  LUMORA_SLOT(add_DocumentTitleChanged);
  LUMORA_SLOT(remove_DocumentTitleChanged);
  LUMORA_SLOT(get_DocumentTitle);
  LUMORA_SLOT(AddHostObjectToScript);
  LUMORA_SLOT(RemoveHostObjectFromScript);
  LUMORA_SLOT(OpenDevToolsWindow);
  LUMORA_SLOT(add_ContainsFullScreenElementChanged);
  LUMORA_SLOT(remove_ContainsFullScreenElementChanged);
  LUMORA_SLOT(get_ContainsFullScreenElement);
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  LUMORA_SLOT(remove_WebResourceRequested);
  // Without a matching filter WebResourceRequested is not raised, so registering the handler alone
  // has no effect. The address may contain * as a wildcard.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  WebResourceContext context) = 0;
  LUMORA_SLOT(RemoveWebResourceRequestedFilter);
  LUMORA_SLOT(add_WindowCloseRequested);
  LUMORA_SLOT(remove_WindowCloseRequested);
};

// This interface and the next are all placeholders. Their 7 + 5 slots put the methods of
// ICoreWebView2_4 at the right distance from the base table.
struct ICoreWebView2_2 : ICoreWebView2 {
  static constexpr GUID iid = guid("9e8f0cf8-e670-4b5e-b2bc-73e061e3184c");
  LUMORA_SLOT(add_WebResourceResponseReceived);
  LUMORA_SLOT(remove_WebResourceResponseReceived);
  LUMORA_SLOT(NavigateWithWebResourceRequest);
  LUMORA_SLOT(add_DOMContentLoaded);
  LUMORA_SLOT(remove_DOMContentLoaded);
  LUMORA_SLOT(get_CookieManager);
  LUMORA_SLOT(get_Environment);
};

struct ICoreWebView2_3 : ICoreWebView2_2 {
  static constexpr GUID iid = guid("a0d6df20-3b92-416d-aa0c-437a9c727857");
  LUMORA_SLOT(TrySuspend);
  LUMORA_SLOT(Resume);
  LUMORA_SLOT(get_IsSuspended);
  LUMORA_SLOT(SetVirtualHostNameToFolderMapping);
  LUMORA_SLOT(ClearVirtualHostNameToFolderMapping);
};

struct ICoreWebView2_4 : ICoreWebView2_3 {
  static constexpr GUID iid = guid("20d02d59-6df2-42dc-bd06-f98a694b1302");
  LUMORA_SLOT(add_FrameCreated);
  LUMORA_SLOT(remove_FrameCreated);
  // Reached only through QueryInterface for ICoreWebView2_4; a view without that interface cannot
  // report downloads this way.
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(
      ICoreWebView2DownloadStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  LUMORA_SLOT(remove_DownloadStarting);
};

#undef LUMORA_SLOT

// The runtime's own entry point, exported by its embedded browser DLL.
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
    IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Narrow characters because GetProcAddress takes export names as char strings. The address it
// returns has no type, so the cast to CreateEnvironmentEntry is the only thing tying this name to
// its parameters.
inline constexpr char kCreateEnvironmentEntry[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace lumora::host::windows::wv2
