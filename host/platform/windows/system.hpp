#pragma once

#include <windows.h>

#include <string>

namespace lumora::host::windows {

// The system's text for an error code, in UTF-8, trailing line break removed; the code in hex
// when the system has no text for it. `module` names the DLL whose message table to use.
std::string error_text(DWORD code, const wchar_t* module = nullptr);

// A message box of the standard kind; returns the button pressed.
int message_box(HWND owner, const std::string& title, const std::string& text, UINT type);

}  // namespace lumora::host::windows
