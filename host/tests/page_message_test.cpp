/*
 * Checks the parser that turns JSON text from the page into a typed message, or into an error text
 * when the message is unusable. Accepted messages are compared by operation name and, for a call,
 * by their fields; resize edges are checked by mapping them there and back.
 */
#include "core/page_message.hpp"

#include <gtest/gtest.h>

namespace lumora::host {
namespace {

TEST(PageMessage, ParsesEveryOperation) {
  struct Case {
    const char* text;
    std::string_view operation;
  };
  for (auto [text, operation] : std::vector<Case>{
           {R"({"op":"ready"})", "Ready"},
           {R"({"op":"drag"})", "StartMove"},
           {R"({"op":"resize","edge":"sw-resize"})", "StartResize"},
           {R"({"op":"WindowMinimise"})", "WindowMinimise"},
           {R"({"op":"WindowToggleMaximise","extra":1})", "WindowToggleMaximise"},
           {R"({"op":"Quit"})", "Quit"},
           {R"({"op":"BrowserOpenURL","url":"https://x/"})", "BrowserOpenURL"},
           {R"({"op":"call","id":"9","name":"App.Greet","args":["Ann"]})", "Call"},
       }) {
    auto parsed = parse_page_message(text);
    ASSERT_TRUE(parsed.message) << text << ": " << parsed.error;
    EXPECT_EQ(operation_name(*parsed.message), operation);
  }
  auto call = parse_page_message(R"({"op":"call","id":"9","name":"App.Greet","args":["Ann"]})");
  // m refers into call, which must stay alive while it is used. std::get throws if the message is
  // of another type.
  const auto& m = std::get<CallMessage>(*call.message);
  EXPECT_EQ(m.id, "9");
  EXPECT_EQ(m.name, "App.Greet");
  EXPECT_EQ(m.args, nlohmann::json::array({"Ann"}));
}

TEST(PageMessage, RejectsMalformedMessagesWithAReason) {
  // Valid JSON is not enough: the list includes values that are not objects, a number as id and
  // "se" without its "-resize".
  for (const char* text :
       {"", "{", "null", R"("op")", R"({"op":null})", R"({"op":"Nope"})", R"({"op":"resize"})",
        R"({"op":"resize","edge":"se"})", R"({"op":"BrowserOpenURL","url":5})",
        R"({"op":"call","id":1,"name":"App.Greet","args":[]})",
        R"({"op":"call","id":"1","name":"App.Greet","args":"Ann"})"}) {
    auto parsed = parse_page_message(text);
    EXPECT_FALSE(parsed.message) << text;
    EXPECT_FALSE(parsed.error.empty()) << text;
  }
}

TEST(PageMessage, EveryResizeCursorMapsToOneEdge) {
  for (const char* cursor : {"n-resize", "s-resize", "e-resize", "w-resize", "ne-resize",
                             "nw-resize", "se-resize", "sw-resize"}) {
    // Going back to the name proves the mapping is one to one, since two cursors sharing an edge
    // would get the same name back.
    auto edge = edge_from_cursor(cursor);
    ASSERT_TRUE(edge) << cursor;
    EXPECT_EQ(edge_name(*edge), cursor);
  }
}

}  // namespace
}  // namespace lumora::host
