#include "platform/windows/win_shell.hpp"

#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "platform/windows/hit_test.hpp"
#include "platform/windows/system.hpp"
#include "platform/windows/utf.hpp"

namespace lumora::host::windows {

namespace {

constexpr wchar_t kWindowClass[] = L"LumoraWindow";
constexpr wchar_t kTaskClass[] = L"LumoraTasks";
constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT kResyncSize = WM_APP + 2;
constexpr int kResizeBand = 6;  // logical pixels
constexpr int kIconResource = 1;

UINT window_dpi(HWND window) {
  // GetDpiForWindow exists from Windows 10 1607 on; older systems have one DPI for all.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi && window) {
    if (UINT dpi = get_dpi(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  UINT dpi = screen ? static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX)) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi ? dpi : 96;
}

RECT work_area(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

WPARAM edge_code(Edge edge) {
  switch (edge) {
    case Edge::top:
      return HTTOP;
    case Edge::bottom:
      return HTBOTTOM;
    case Edge::left:
      return HTLEFT;
    case Edge::right:
      return HTRIGHT;
    case Edge::top_left:
      return HTTOPLEFT;
    case Edge::top_right:
      return HTTOPRIGHT;
    case Edge::bottom_left:
      return HTBOTTOMLEFT;
    case Edge::bottom_right:
      return HTBOTTOMRIGHT;
  }
  return HTBOTTOMRIGHT;
}

// Quotes one argument of a command line the way the C runtime parses it back.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') ++i, ++backslashes;
    if (i == argument.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(argument[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

// The console's interrupt arrives on a thread of its own; the hook runs on the UI thread.
WinShell* console_shell = nullptr;
std::function<void()> console_hook;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (console_shell)
    console_shell->post_to_ui([] {
      if (console_hook) console_hook();
    });
  return TRUE;
}

// The system's build number; GetVersionEx reports whatever the manifest claims instead.
DWORD windows_build() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  return get_version && get_version(&info) == 0 ? info.dwBuildNumber : 0;
}

// See-through where the page paints nothing: the system backdrop on Windows 11 22H2 and later,
// a blur-behind accent before. Systems without either keep the opaque class background.
void make_translucent(HWND window, int backdrop_type) {
  if (windows_build() >= 22621) {
    constexpr DWORD kSystemBackdropType = 38;  // DWMWA_SYSTEMBACKDROP_TYPE
    DwmSetWindowAttribute(window, kSystemBackdropType, &backdrop_type, sizeof backdrop_type);
    return;
  }
  struct AccentPolicy {
    int state, flags, gradient_colour, animation_id;
  } accent{3, 0, 0, 0};  // ACCENT_ENABLE_BLURBEHIND
  struct CompositionData {
    DWORD attribute;
    void* data;
    SIZE_T size;
  } data{19, &accent, sizeof accent};  // WCA_ACCENT_POLICY
  using SetCompositionFn = BOOL(WINAPI*)(HWND, CompositionData*);
  auto set = reinterpret_cast<SetCompositionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowCompositionAttribute")));
  if (set) set(window, &data);
}

}  // namespace

bool make_dpi_aware() { return SetProcessDPIAware() != FALSE; }

WinShell::WinShell(std::unique_ptr<WebViewBackend> view) : view_(std::move(view)) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW tasks{};
  tasks.cbSize = sizeof tasks;
  tasks.lpfnWndProc = task_proc;
  tasks.hInstance = instance;
  tasks.lpszClassName = kTaskClass;
  RegisterClassExW(&tasks);
  tasks_ =
      CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

WinShell::~WinShell() {
  worker_.stop();
  if (console_shell == this) console_shell = nullptr;
  if (tasks_) DestroyWindow(tasks_);
}

int WinShell::scaled(int logical) const {
  return MulDiv(logical, static_cast<int>(window_dpi(window_)), 96);
}

std::optional<std::string> WinShell::create_window(const Settings& settings) {
  settings_ = settings;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  window_class.hIconSm = window_class.hIcon;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground =
      CreateSolidBrush(RGB(settings.background.r, settings.background.g, settings.background.b));
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return "cannot register the window class: " + error_text(GetLastError());

  DWORD style = WS_OVERLAPPEDWINDOW;  // thick frame, minimise and maximise boxes
  DWORD ex_style = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  if (settings.window_is_translucent) ex_style |= WS_EX_NOREDIRECTIONBITMAP;
  UINT dpi = window_dpi(nullptr);
  window_ = CreateWindowExW(ex_style, kWindowClass, utf::widen(settings.title).c_str(), style,
                            CW_USEDEFAULT, CW_USEDEFAULT, MulDiv(settings.width, dpi, 96),
                            MulDiv(settings.height, dpi, 96), nullptr, nullptr, instance, this);
  if (!window_) return "cannot create the window: " + error_text(GetLastError());
  // The real size for the window's own monitor, now that it has one.
  SetWindowPos(window_, nullptr, 0, 0, scaled(settings.width), scaled(settings.height),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  if (settings.window_is_translucent) make_translucent(window_, settings.backdrop_type);
  if (auto error = view_->create(window_, *events_)) return error;
  view_->set_scale(window_dpi(window_) / 96.0);
  fit_view();
  return std::nullopt;
}

void WinShell::centre_window() {
  RECT area = work_area(window_), frame{};
  GetWindowRect(window_, &frame);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinShell::show_window(bool minimised) {
  ShowWindow(window_, minimised ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
  UpdateWindow(window_);
}

void WinShell::hide_window() { ShowWindow(window_, SW_HIDE); }

void WinShell::focus_window() {
  SetForegroundWindow(window_);
  SetFocus(window_);
  view_->focus();
}

void WinShell::minimise_window() { ShowWindow(window_, SW_MINIMIZE); }
void WinShell::maximise_window() { ShowWindow(window_, SW_MAXIMIZE); }
void WinShell::restore_window() { ShowWindow(window_, SW_RESTORE); }
bool WinShell::is_maximised() const { return window_ && IsZoomed(window_); }

void WinShell::close_window() {
  if (!window_) return;
  view_->close();
  DestroyWindow(window_);
  window_ = nullptr;
}

void WinShell::start_move() {
  // The system's own move loop, as if the caption were pressed where the pointer is.
  POINT at{};
  GetCursorPos(&at);
  ReleaseCapture();
  PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void WinShell::start_resize(Edge edge) {
  POINT at{};
  GetCursorPos(&at);
  ReleaseCapture();
  PostMessageW(window_, WM_NCLBUTTONDOWN, edge_code(edge), MAKELPARAM(at.x, at.y));
}

void WinShell::post_to_ui(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  if (!PostMessageW(tasks_, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

void WinShell::run_on_worker(std::function<void()> task) {
  worker_.post([task = std::move(task)] {
    // The shell's URL handlers expect COM on the calling thread; the worker keeps its thread.
    thread_local bool com =
        SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    (void)com;
    task();
  });
}

void WinShell::install_signal_hook(std::function<void()> hook) {
  console_hook = std::move(hook);
  console_shell = this;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void WinShell::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void WinShell::quit_loop() { PostQuitMessage(0); }

void WinShell::exit_now(int status) { ExitProcess(static_cast<UINT>(status)); }

void WinShell::error_box(const std::string& title, const std::string& text) {
  message_box(window_, title, text, MB_OK | MB_ICONERROR);
}

bool WinShell::open_with_default_handler(const std::string& url) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", utf::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

std::vector<std::string> WinShell::fallback_browsers() const {
  // On the system drive, wherever Windows is installed.
  wchar_t drive[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);
  std::string root = length > 0 && length < MAX_PATH ? utf::narrow(std::wstring_view(drive, length))
                                                     : std::string("C:");
  return {root + "\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
          root + "\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
          root + "\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
          root + "\\Program Files\\Mozilla Firefox\\firefox.exe"};
}

bool WinShell::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::wstring program = utf::widen(argv[0]);
  std::wstring command_line;
  for (const auto& argument : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quote_argument(utf::widen(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void WinShell::fit_view() {
  if (!window_ || IsIconic(window_)) return;  // minimising leaves the view as it was
  RECT client{};
  GetClientRect(window_, &client);
  // Restored, the view stays one pixel clear of the bottom edge: no flicker while resizing.
  if (!IsZoomed(window_) && client.bottom > client.top) client.bottom -= 1;
  view_->set_bounds(client);
}

LRESULT CALLBACK WinShell::task_proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wp, lp);
}

LRESULT CALLBACK WinShell::window_proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<WinShell*>(create->lpCreateParams)->window_ = hwnd;
  }
  auto* shell = reinterpret_cast<WinShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!shell) return DefWindowProcW(hwnd, message, wp, lp);
  return shell->handle(message, wp, lp);
}

LRESULT WinShell::handle(UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_NCCALCSIZE:
      if (wp && settings_.frameless) {
        // The client area covers the whole window: no system frame is drawn. Maximised, the
        // window would reach past the monitor by its frame, so keep it to the work area.
        if (IsZoomed(window_)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
          params->rgrc[0] = work_area(window_);
        }
        return 0;
      }
      break;
    case WM_ACTIVATE: {
      // One pixel of frame inside the client area keeps the system's window shadow.
      MARGINS margins{1, 1, 1, 1};
      DwmExtendFrameIntoClientArea(window_, &margins);
      break;
    }
    case WM_NCHITTEST: {
      if (!settings_.frameless || IsZoomed(window_)) break;
      RECT frame{};
      GetWindowRect(window_, &frame);
      int x = GET_X_LPARAM(lp) - frame.left, y = GET_Y_LPARAM(lp) - frame.top;
      auto edge =
          hit_test(x, y, frame.right - frame.left, frame.bottom - frame.top, scaled(kResizeBand));
      return edge ? static_cast<LRESULT>(edge_code(*edge)) : HTCLIENT;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = {scaled(settings_.min_width), scaled(settings_.min_height)};
      // Maximised, the window covers exactly the work area: the taskbar stays visible.
      HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
      MONITORINFO monitor_info{};
      monitor_info.cbSize = sizeof monitor_info;
      if (GetMonitorInfoW(monitor, &monitor_info)) {
        info->ptMaxPosition = {monitor_info.rcWork.left - monitor_info.rcMonitor.left,
                               monitor_info.rcWork.top - monitor_info.rcMonitor.top};
        info->ptMaxSize = {monitor_info.rcWork.right - monitor_info.rcWork.left,
                           monitor_info.rcWork.bottom - monitor_info.rcWork.top};
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // The system's sizing loop keeps to the minimum by itself; sizes set from elsewhere (the
      // window manager, another program) are held to it here.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!(pos->flags & SWP_NOSIZE) && !IsIconic(window_) && !IsZoomed(window_) &&
          pos->x > -32000) {
        int min_width = scaled(settings_.min_width), min_height = scaled(settings_.min_height);
        if (pos->cx < min_width || pos->cy < min_height) {
          pos->cx = std::max(pos->cx, min_width);
          pos->cy = std::max(pos->cy, min_height);
          // A window manager that resized the native window itself (wine's X11 driver) only
          // learns the held size from a later change of ours.
          PostMessageW(window_, kResyncSize, 0, 0);
        }
      }
      break;
    }
    case kResyncSize: {
      RECT frame{};
      GetWindowRect(window_, &frame);
      int width = frame.right - frame.left, height = frame.bottom - frame.top;
      UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
      SetWindowPos(window_, nullptr, 0, 0, width, height + 1, flags);
      SetWindowPos(window_, nullptr, 0, 0, width, height, flags);
      return 0;
    }
    case WM_SIZE:
      if (wp != SIZE_MINIMIZED) fit_view();
      return 0;
    case WM_CLOSE:
      // Alt+F4 and the taskbar's close end the program like Quit(): the host decides.
      if (events_) events_->close_requested();
      return 0;
    case WM_DPICHANGED: {
      // Another monitor: the page is drawn at its scale, in the bounds of the resized window.
      view_->set_scale(HIWORD(wp) / 96.0);
      auto* suggested = reinterpret_cast<RECT*>(lp);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      fit_view();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wp, lp);
}

}  // namespace lumora::host::windows
