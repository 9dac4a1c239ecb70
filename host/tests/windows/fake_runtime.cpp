// A runtime DLL with nothing in it but its version resource; it has no entry point, so a host
// that finds it gets past the runtime check and fails to create its web view.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
