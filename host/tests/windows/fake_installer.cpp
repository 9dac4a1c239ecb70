// Stands in for the WebView2 bootstrapper: ends at once with EXIT_STATUS.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return EXIT_STATUS; }
