#pragma once

#include <windows.h>

#include <string>

namespace lumora::host::windows {

// The system's text for an error code, in UTF-8, trailing line break removed; the code in hex
// when the system has no text for it. `module` names the DLL whose message table to use.
std::string error_text(DWORD code, const wchar_t* module = nullptr);

// A message box of the standard kind; returns the button pressed.
int message_box(HWND owner, const std::string& title, const std::string& text, UINT type);

// Runs the UI message loop until `done` turns true. A quit that comes first is not swallowed:
// it is posted again for the caller's own loop, and the answer is false.
bool pump_until(const bool& done);

}  // namespace lumora::host::windows
