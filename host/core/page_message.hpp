#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumora::host {

enum class Edge { top, bottom, left, right, top_left, top_right, bottom_left, bottom_right };

// Messages the two page scripts post to the host, one JSON object each:
//   {"op":"ready"}                      runtime script loaded; wants the drag property
//   {"op":"drag"}                       armed drag moved with a button held
//   {"op":"resize","edge":"se-resize"}  press in a resize band (the band's cursor name)
//   {"op":"WindowMinimise"} {"op":"WindowToggleMaximise"} {"op":"Quit"}
//   {"op":"BrowserOpenURL","url":"..."}
//   {"op":"call","id":"7","name":"App.Greet","args":["Ann"]}
//   {"op":"DownloadExpect","entry":"d1","url":"blob:..."}  entry d1's bytes come at that URL
//   {"op":"DownloadOpen","entry":"d1"} {"op":"DownloadShow","entry":"d1"}
//   {"op":"DownloadForget","entry":"d1"} {"op":"DownloadList"}
struct ReadyMessage {};
struct DragMessage {};
struct ResizeMessage {
  Edge edge;
};
struct MinimiseMessage {};
struct ToggleMaximiseMessage {};
struct QuitMessage {};
struct OpenUrlMessage {
  std::string url;
};
struct CallMessage {
  std::string id;
  std::string name;
  nlohmann::json args;
};

struct DownloadExpectMessage {
  std::string entry;
  std::string url;
};
struct DownloadOpenMessage {
  std::string entry;
};
struct DownloadShowMessage {
  std::string entry;
};
struct DownloadForgetMessage {
  std::string entry;
};
struct DownloadListMessage {};

using PageMessage = std::variant<ReadyMessage, DragMessage, ResizeMessage, MinimiseMessage,
                                 ToggleMaximiseMessage, QuitMessage, OpenUrlMessage, CallMessage,
                                 DownloadExpectMessage, DownloadOpenMessage, DownloadShowMessage,
                                 DownloadForgetMessage, DownloadListMessage>;

struct ParsedMessage {
  std::optional<PageMessage> message;
  std::string error;  // why it was not understood, when `message` is empty
};

ParsedMessage parse_page_message(std::string_view text);

std::optional<Edge> edge_from_cursor(std::string_view cursor);
std::string_view edge_name(Edge edge);

// Script that settles the page's promise for bound call `id`; all values JSON-escaped.
std::string callback_script(const std::string& id, const nlohmann::json* result,
                            const std::string* error);

// Script that hands event `name` with `payload` to the page's listeners (runtime.EventsOn).
std::string event_script(std::string_view name, const nlohmann::json& payload);

// Name of a message's operation in logs ("WindowMinimise", "StartMove", ...).
std::string_view operation_name(const PageMessage& message);

}  // namespace lumora::host
