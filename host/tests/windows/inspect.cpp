// lumora-inspect: looks at the windows of the wine prefix it runs in, for the wine tests.
//   boxes                      one line per open message box: title|text|buttons|icon
//   wait-box <seconds>         waits for a message box, then prints it as `boxes` does
//   press <ok|cancel>          presses that button of the open message box
//   window <title>             class|left|top|width|height|visible|style|exstyle
//   close <title>              sends WM_CLOSE
//   page <title> <text>        delivers <text> as a page message (the fake web view's channel)
//   shortcut <file.lnk>        target|description of a shell shortcut
//   download <title> <text>    starts a download in the fake web view: "url\nname\nbytes"
// Prints to standard output in UTF-8; exits 1 when what was asked for is not there.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring text_of(HWND window) {
  wchar_t buffer[4096];
  int length = GetWindowTextW(window, buffer, 4096);
  return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

std::wstring class_of(HWND window) {
  wchar_t buffer[256];
  int length = GetClassNameW(window, buffer, 256);
  return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

std::vector<HWND> message_boxes() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        if (IsWindowVisible(window) && class_of(window) == L"#32770")
          reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string describe_box(HWND box) {
  struct Parts {
    std::wstring text, buttons;
    bool icon = false;
  } parts;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        auto* p = reinterpret_cast<Parts*>(data);
        if (!IsWindowVisible(child)) return TRUE;
        auto kind = class_of(child);
        if (_wcsicmp(kind.c_str(), L"Static") == 0) {
          if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            // A box without icon may keep an empty icon control.
            if (SendMessageW(child, STM_GETICON, 0, 0)) p->icon = true;
          } else if (auto text = text_of(child); !text.empty())
            p->text += text;
        } else if (_wcsicmp(kind.c_str(), L"Button") == 0) {
          if (!p->buttons.empty()) p->buttons += L",";
          p->buttons += text_of(child);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&parts));
  std::wstring buttons;
  for (wchar_t c : parts.buttons)
    if (c != L'&') buttons += c;
  return narrow(text_of(box)) + "|" + narrow(parts.text) + "|" + narrow(buttons) + "|" +
         (parts.icon ? "icon" : "noicon");
}

HWND find_titled(const std::wstring& title) {
  struct Search {
    std::wstring title;
    HWND found = nullptr;
  } search{title};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (class_of(window) != L"#32770" && text_of(window) == s->title) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

// Reads a shortcut the way the shell does.
int print_shortcut(const wchar_t* path) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return 1;
  IPersistFile* file = nullptr;
  int status = 1;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t target[MAX_PATH] = L"", description[1024] = L"";
    if (SUCCEEDED(file->Load(path, STGM_READ)) &&
        SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, 0)) &&
        SUCCEEDED(link->GetDescription(description, 1024))) {
      std::printf("%s|%s\n", narrow(target).c_str(), narrow(description).c_str());
      status = 0;
    }
    file->Release();
  }
  link->Release();
  return status;
}

int wmain(int argc, wchar_t** argv) {
  // Geometry in device pixels, whatever the prefix's DPI.
  SetProcessDPIAware();
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"shortcut" && argc > 2) return print_shortcut(argv[2]);
  if (command == L"boxes" || command == L"wait-box") {
    DWORD limit = command == L"wait-box" && argc > 2 ? 1000 * _wtoi(argv[2]) : 0;
    DWORD start = GetTickCount();
    std::vector<HWND> boxes;
    while ((boxes = message_boxes()).empty() && GetTickCount() - start < limit) Sleep(100);
    if (command == L"wait-box" && !boxes.empty()) Sleep(200);  // let its controls settle
    for (HWND box : message_boxes()) std::printf("%s\n", describe_box(box).c_str());
    return boxes.empty() ? 1 : 0;
  }
  if (command == L"press" && argc > 2) {
    auto boxes = message_boxes();
    if (boxes.empty()) return 1;
    int id = std::wstring(argv[2]) == L"ok" ? IDOK : IDCANCEL;
    HWND button = GetDlgItem(boxes.front(), id);
    if (!button) return 1;
    PostMessageW(boxes.front(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    return 0;
  }
  if ((command == L"window" || command == L"close" || command == L"page" ||
       command == L"download") &&
      argc > 2) {
    HWND window = find_titled(argv[2]);
    if (!window) return 1;
    if (command == L"close") return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (command == L"page" || command == L"download") {
      if (argc < 4) return 1;
      std::string text = narrow(argv[3]);
      COPYDATASTRUCT data{command == L"page" ? 0x4c4d5247ul : 0x4c4d444cul,
                          static_cast<DWORD>(text.size()), text.data()};
      DWORD_PTR result = 0;
      return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                 SMTO_ABORTIFHUNG, 5000, &result) &&
                     result
                 ? 0
                 : 1;
    }
    RECT frame{};
    GetWindowRect(window, &frame);
    std::printf("%s|%ld|%ld|%ld|%ld|%d|%08lx|%08lx\n", narrow(class_of(window)).c_str(), frame.left,
                frame.top, frame.right - frame.left, frame.bottom - frame.top,
                IsWindowVisible(window) ? 1 : 0,
                static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)));
    return 0;
  }
  std::fprintf(stderr,
               "usage: lumora-inspect boxes|wait-box N|press ok|cancel|window T|close T|page T X|"
               "shortcut F|download T X\n");
  return 2;
}
