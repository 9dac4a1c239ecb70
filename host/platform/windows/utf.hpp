#pragma once

#include <string>
#include <string_view>

// UTF-8 (the host's strings) ⇄ UTF-16 (every Win32 and WebView2 string). Written without Win32
// so the same rules are tested on every build: an invalid sequence becomes one U+FFFD per
// maximal ill-formed subpart, as the system converters do, and nothing is ever dropped silently.
namespace lumora::host::utf {

std::u16string to_utf16(std::string_view text);
std::string to_utf8(std::u16string_view text);

#ifdef _WIN32
inline std::wstring widen(std::string_view text) {
  auto wide = to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}
inline std::string narrow(std::wstring_view text) {
  return to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
inline std::string narrow(const wchar_t* text) {
  return text ? narrow(std::wstring_view(text)) : std::string();
}
#endif

}  // namespace lumora::host::utf
