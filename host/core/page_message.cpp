/*
 * Translates both ways between the page and the host: JSON text from the page becomes a typed
 * PageMessage, and results and events become script text for the page to evaluate.
 * parse_page_message checks the shape, the operation and then that operation's fields, and reports
 * a refusal as error text beside an empty message. Values bound for the page go through
 * to_script_json, which makes them valid script literals. Nothing is kept between calls.
 */
#include "core/page_message.hpp"

#include <array>
#include <utility>

#include "core/downloads.hpp"

namespace lumora::host {

namespace {

// Both lookups below read this one table, so cursor names and edges cannot disagree between the
// two directions.
constexpr std::array<std::pair<std::string_view, Edge>, 8> kEdges{{
    {"n-resize", Edge::top},
    {"s-resize", Edge::bottom},
    {"w-resize", Edge::left},
    {"e-resize", Edge::right},
    {"nw-resize", Edge::top_left},
    {"ne-resize", Edge::top_right},
    {"sw-resize", Edge::bottom_left},
    {"se-resize", Edge::bottom_right},
}};

// Supplies the surrounding quotes and escapes itself, so callers paste the result straight into a
// script. The replace handler turns invalid UTF-8 into U+FFFD, where the default handler would
// throw.
std::string to_script_json(const nlohmann::json& value) {
  // ASCII-only output keeps U+2028/U+2029 and friends out of the evaluated script.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The match is exact and case-sensitive: "n-resize" gives Edge::top, while "N-resize" or an empty
// string gives nullopt.
std::optional<Edge> edge_from_cursor(std::string_view cursor) {
  for (const auto& [name, edge] : kEdges)
    if (name == cursor) return edge;
  return std::nullopt;
}

// The view refers to a string literal and never dangles. A value outside the table gives an empty
// view.
std::string_view edge_name(Edge edge) {
  for (const auto& [name, e] : kEdges)
    if (e == edge) return name;
  return {};
}

ParsedMessage parse_page_message(std::string_view text) {
  // The final false turns exceptions off, so a syntax error yields a discarded value that the next
  // line tests.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {std::nullopt, "not a JSON object"};
  auto op_it = json.find("op");
  if (op_it == json.end() || !op_it->is_string()) return {std::nullopt, "no operation"};
  const std::string op = *op_it;
  // Gives null both for a missing field and for one that is not a string, so a call with "id":7 is
  // refused where "id":"7" passes. The pointer refers into `json`, hence the messages below store
  // copies.
  auto string_field = [&](const char* name) -> const std::string* {
    auto it = json.find(name);
    return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };

  if (op == "ready") return {ReadyMessage{}, {}};
  if (op == "drag") return {DragMessage{}, {}};
  if (op == "WindowMinimise") return {MinimiseMessage{}, {}};
  if (op == "WindowToggleMaximise") return {ToggleMaximiseMessage{}, {}};
  if (op == "Quit") return {QuitMessage{}, {}};
  if (op == "resize") {
    auto* cursor = string_field("edge");
    auto edge = cursor ? edge_from_cursor(*cursor) : std::nullopt;
    if (!edge) return {std::nullopt, "resize without a valid edge"};
    return {ResizeMessage{*edge}, {}};
  }
  if (op == "BrowserOpenURL") {
    auto* url = string_field("url");
    if (!url) return {std::nullopt, "BrowserOpenURL without a url"};
    return {OpenUrlMessage{*url}, {}};
  }
  if (op == "call") {
    auto* id = string_field("id");
    auto* name = string_field("name");
    // An empty array is accepted for a call without arguments. What the elements are is not
    // checked here; they are passed on as they came.
    auto args = json.find("args");
    if (!id || !name || args == json.end() || !args->is_array())
      return {std::nullopt, "call without id, name or args"};
    return {CallMessage{*id, *name, *args}, {}};
  }
  // Must come before the prefix test below, which would demand an entry that this message does not
  // carry.
  if (op == "DownloadList") return {DownloadListMessage{}, {}};
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test. The entry is checked once for the whole group. An unlisted name such as "DownloadX" with
  // a valid entry falls through to the unknown-operation error.
  if (op.rfind("Download", 0) == 0) {
    auto* entry = string_field("entry");
    if (!entry || !is_entry_name(*entry)) return {std::nullopt, op + " without a valid entry"};
    if (op == "DownloadExpect") {
      auto* url = string_field("url");
      if (!url || url->empty()) return {std::nullopt, "DownloadExpect without a url"};
      return {DownloadExpectMessage{*entry, *url}, {}};
    }
    if (op == "DownloadOpen") return {DownloadOpenMessage{*entry}, {}};
    if (op == "DownloadShow") return {DownloadShowMessage{*entry}, {}};
    if (op == "DownloadForget") return {DownloadForgetMessage{*entry}, {}};
  }
  return {std::nullopt, "unknown operation " + op};
}

// A null pointer becomes the script literal null. For id "7", result "Hi" and no error, the call
// reads callback("7","Hi",null). The leading && makes the script do nothing where window.nimbo is
// absent.
std::string callback_script(const std::string& id, const nlohmann::json* result,
                            const std::string* error) {
  return "window.nimbo&&window.nimbo.callback(" + to_script_json(id) + "," +
         (result ? to_script_json(*result) : "null") + "," +
         (error ? to_script_json(*error) : "null") + ");";
}

// Also tests for emit itself, so an event reaching a page whose nimbo object lacks it is dropped
// instead of raising a script error.
std::string event_script(std::string_view name, const nlohmann::json& payload) {
  return "window.nimbo&&window.nimbo.emit&&window.nimbo.emit(" + to_script_json(std::string(name)) +
         "," + to_script_json(payload) + ");";
}

// Drag and resize are named after the action, StartMove and StartResize, not after their "op"
// text. std::visit needs an overload for every alternative, so a new message type does not compile
// until it is named here.
std::string_view operation_name(const PageMessage& message) {
  struct Visitor {
    std::string_view operator()(const ReadyMessage&) { return "Ready"; }
    std::string_view operator()(const DragMessage&) { return "StartMove"; }
    std::string_view operator()(const ResizeMessage&) { return "StartResize"; }
    std::string_view operator()(const MinimiseMessage&) { return "WindowMinimise"; }
    std::string_view operator()(const ToggleMaximiseMessage&) { return "WindowToggleMaximise"; }
    std::string_view operator()(const QuitMessage&) { return "Quit"; }
    std::string_view operator()(const OpenUrlMessage&) { return "BrowserOpenURL"; }
    std::string_view operator()(const CallMessage&) { return "Call"; }
    std::string_view operator()(const DownloadExpectMessage&) { return "DownloadExpect"; }
    std::string_view operator()(const DownloadOpenMessage&) { return "DownloadOpen"; }
    std::string_view operator()(const DownloadShowMessage&) { return "DownloadShow"; }
    std::string_view operator()(const DownloadForgetMessage&) { return "DownloadForget"; }
    std::string_view operator()(const DownloadListMessage&) { return "DownloadList"; }
  };
  return std::visit(Visitor{}, message);
}

}  // namespace lumora::host
