#pragma once

#include <optional>
#include <string>
#include <string_view>

// What every desktop backend must agree on with the page scripts and the service, written once
// so that each backend only wires it into its own web view.
namespace lumora::host {

// The private origin the app's pages are served from. Requests to it are the asset server's;
// only pages of it receive the host's bridge, its answers and granted permissions.
struct AppOrigin {
  std::string_view scheme;
  std::string_view host;

  // "lumora://localhost"
  std::string origin() const;
  // "lumora://localhost/": where the web view is first sent.
  std::string root_url() const;
  // True when `url` is a page or resource of this origin: the scheme and host match exactly
  // (no port, no user info), case aside, and a path follows.
  bool contains(std::string_view url) const;
  // The path of a URL of this origin, percent-encoded as given, without query or fragment;
  // nullopt for a URL of any other origin.
  std::optional<std::string> asset_path(std::string_view url) const;
};

// WebKitGTK serves a custom scheme; WebView2 intercepts plain http under the reserved
// localhost domain. The service's cross-origin rules admit both.
inline constexpr AppOrigin kLinuxAppOrigin{"lumora", "localhost"};
inline constexpr AppOrigin kWindowsAppOrigin{"http", "lumora.localhost"};

// The page's bridge (host/scripts/ipc.js) posts "nimbo:<message>" to its own window. A relay
// script that the backend injects into the app's top frame forwards those texts, and only
// those, to the backend's native message handler.
inline constexpr std::string_view kPageMessagePrefix = "nimbo:";
// Where the relay runs on WebKitGTK: an isolated script world, which holds the handler, so a
// page of another origin (a popup shares the opener's handlers) never sees it.
inline constexpr std::string_view kRelayWorld = "lumora-bridge";
inline constexpr std::string_view kRelayHandler = "lumora";

// Where WebKitGTK tells the backend that the app's page fired its load event: a handler of the
// relay's world, posted to by a script of that world.
inline constexpr std::string_view kPageLoadedHandler = "lumoraPageLoaded";

// When a page load counts as completed. WebKitGTK reports a load finished whenever nothing is
// left to fetch, which can come while the document still runs its scripts (its last request
// answered before its module script has run), so for the app's own pages the document's load
// event must have fired too. A failed load, or a page of another origin (which gets no script to
// report its load event), completes when the engine says it finished.
class LoadGate {
 public:
  // A new navigation: whatever the last one reported no longer counts.
  void started() { *this = LoadGate{}; }
  void failed() { failed_ = true; }
  // Each returns true once per navigation: when the load has completed with this report.
  bool engine_finished(bool app_page) {
    finished_ = true;
    if (!app_page) document_loaded_ = true;
    return complete();
  }
  bool document_loaded() {
    document_loaded_ = true;
    return complete();
  }

 private:
  bool complete() {
    if (completed_ || !finished_ || !(document_loaded_ || failed_)) return false;
    completed_ = true;
    return true;
  }
  bool finished_ = false;
  bool document_loaded_ = false;
  bool failed_ = false;
  bool completed_ = false;
};

// The relay script for `origin`. `deliver` is a JavaScript function expression that hands one
// message text to the native side, e.g. "(text) => window.chrome.webview.postMessage(text)".
// It accepts a message only in the top frame of `origin`, from that very window, as a string
// that starts with the prefix.
std::string relay_script(const AppOrigin& origin, std::string_view deliver);

// The product token the host appends to the web view's User-Agent.
struct Product {
  std::string_view name;
  std::string_view version;
};
inline constexpr Product kUserAgentProduct{"Lumora", "1.0.0"};

// "Lumora/1.0.0"
std::string user_agent_token();
// `user_agent` with the token appended after a space; unchanged when it already ends so, as a
// request that is filtered twice (a redirect) must not carry it twice.
std::string with_user_agent_token(std::string_view user_agent);

// Whether the web view composites its layers through OpenGL. Without a GPU device the GL is a
// software rasteriser: compositing through it costs seconds of shader compiles before the first
// screen, and memory, while the engine's own software painting shows the same pixels.
// `setting` is LUMORA_GPU_COMPOSITING when set: "1" composites on the GPU regardless, "0"
// never; any other value leaves the choice to the device check.
inline constexpr std::string_view kGpuCompositingVariable = "LUMORA_GPU_COMPOSITING";
bool gpu_compositing(std::optional<std::string_view> setting, bool has_gpu_device);

}  // namespace lumora::host
