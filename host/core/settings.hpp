#pragma once

#include <array>
#include <string_view>

namespace lumora::host {

// Fixed at build time: the host reads no configuration file or argument of its own.
struct Settings {
  std::string_view title = "Lumora";
  int width = 1400;  // logical pixels
  int height = 800;
  int min_width = 1400;
  int min_height = 800;
  bool frameless = true;
  // Kept hidden after the first page load (the host never shows it).
  bool start_hidden = false;
  // A close request hides the window instead of ending the program.
  bool hide_window_on_close = false;
  // The window's colour where the page paints nothing; its alpha applies only when the web
  // view is transparent and the window translucent.
  struct Rgba {
    unsigned char r, g, b, a;
  } background{0, 0, 0, 0};
  bool webview_is_transparent = true;
  bool window_is_translucent = true;
  // The system backdrop a translucent window asks Windows 11 for (0: automatic). Only the
  // Windows backend reads it; X11 and Wayland have no such material.
  int backdrop_type = 0;
};

inline constexpr Settings kSettings{};

// Drag-region property the runtime script is told about when it reports ready.
inline constexpr std::string_view kDragProperty = "--nimbo-draggable";
inline constexpr std::string_view kDragValue = "drag";

struct StartupMessage {
  std::string_view key;
  std::string_view text;
};

inline constexpr std::array<StartupMessage, 7> kStartupMessages{{
    {"InstallationRequired",
     "The WebView2 runtime is required. Press Ok to download and install. Note: The installer "
     "will download silently so please wait."},
    {"UpdateRequired",
     "The WebView2 runtime needs updating. Press Ok to download and install. Note: The installer "
     "will download silently so please wait."},
    {"MissingRequirements", "Missing Requirements"},
    {"Webview2NotInstalled", "WebView2 runtime not installed"},
    {"Error", "Error"},
    {"FailedToInstall", "The runtime failed to install correctly. Please try again."},
    {"WebView2ProcessCrash",
     "The WebView2 process crashed and the application needs to be restarted."},
}};

constexpr std::string_view startup_message(std::string_view key) {
  for (const auto& m : kStartupMessages)
    if (m.key == key) return m.text;
  return {};
}

}  // namespace lumora::host
