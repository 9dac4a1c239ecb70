/*
 * Wraps error texts, message boxes and a message loop for the Windows host, converting between its
 * UTF-8 strings and the system's UTF-16. Nothing is kept between calls.
 */
#include "platform/windows/system.hpp"

#include <cstdio>

#include "platform/windows/utf.hpp"

namespace lumora::host::windows {

std::string error_text(DWORD code, const wchar_t* module) {
  wchar_t* buffer = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // GetModuleHandleW does not load the DLL. If it is not in the process already, only the system's
  // own message table is searched.
  HMODULE from = module ? GetModuleHandleW(module) : nullptr;
  if (from) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD length =
      FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length && buffer) text = utf::narrow(std::wstring_view(buffer, length));
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "error 0x%08lX", static_cast<unsigned long>(code));
    text = hex;
  }
  return text;
}

int message_box(HWND owner, const std::string& title, const std::string& text, UINT type) {
  return MessageBoxW(owner, utf::widen(text).c_str(), utf::widen(title).c_str(), type);
}

bool pump_until(const bool& done) {
  MSG message;
  // The flag is read again only after a message was dispatched, so it has to be set by code that
  // runs from this thread's messages.
  while (!done) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (got < 0) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

}  // namespace lumora::host::windows
