#pragma once

#include <memory>

#include "platform/windows/web_view_backend.hpp"

namespace lumora::host::windows {

// The web view on the installed Evergreen WebView2 runtime, reached through the runtime's own
// entry point (no loader DLL).
std::unique_ptr<WebViewBackend> make_webview2_backend();

}  // namespace lumora::host::windows
