#pragma once

#include <memory>
#include <optional>

#include "platform/windows/web_view_backend.hpp"

namespace lumora::host::windows {

// The web view on the installed Evergreen WebView2 runtime, reached through the runtime's own
// entry point (no loader DLL).
std::unique_ptr<WebViewBackend> make_webview2_backend();

// What a failed web-view process means for the program. Only the browser process takes the
// web view with it; the page's renderer leaves the runtime's error page (or a frozen page)
// that the user must be able to see; the runtime restarts every other process itself.
enum class ProcessFailure { browser_gone, page_gone, recovers };
// `kind` is the event's process kind, nullopt when the event could not say.
ProcessFailure classify_process_failure(std::optional<int> kind);

}  // namespace lumora::host::windows
