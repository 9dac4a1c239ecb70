/*
 * Checks the embedded asset server by handing it requests and comparing status, headers and body.
 * A table of cases runs against one shared server built from the fixture tree, and separate tests
 * cover range headers, sharing of the prepared index and concurrent requests. The asset-root tests
 * build small trees in place, because each needs its own layout, and path normalisation is checked
 * directly on strings.
 */
#include "core/asset_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lumora::host {
namespace embedded {
// The table's exact bodies and ranges depend on this tree, such as the ten digits in
// data/range.txt, so change both together.
const EmbeddedTree& fixture_site();
}
namespace {

// Two different strings, so the body of a script request shows which of the two was served.
PageScripts test_scripts() { return {"/*bridge*/", "/*runtime*/"}; }

const AssetServer& site() {
  // Built on the first call and kept for the whole run; the language guarantees a single
  // initialisation even when threads race to it. The dereference below relies on the fixture
  // having an index.html, since create() yields no server without one.
  static auto server = AssetServer::create(embedded::fixture_site(), test_scripts());
  return *server;
}

// The tags follow <head> with no gap and the bridge comes before the runtime, so one substring
// match proves both position and order.
constexpr std::string_view kHeadStart =
    R"(<head><script src="/nimbo/ipc.js"></script><script src="/nimbo/runtime.js"></script>)";
constexpr std::string_view kPlaceholder = "index.html not found";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

struct Case {
  const char* name;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string content_type;  // "" when the answer must have none
  std::string body;          // exact body, unless `contains` is set
  // Parts that must each occur in the body. When this is not empty, `body` is not compared, so a
  // "" there says nothing about the answer.
  std::vector<std::string> contains = {};
};

// GoogleTest finds this overload through the namespace of Case and prints the name on failure, not
// a dump of the struct's bytes. It must stay in the same namespace as Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AssetServerRequests : public testing::TestWithParam<Case> {};

TEST_P(AssetServerRequests, Answers) {
  const Case& c = GetParam();
  Request request{c.method, c.path, c.headers};
  Response response = site().serve(request);
  EXPECT_EQ(response.status, c.status);
  // An absent header reads as "", which is how the table writes "none".
  EXPECT_EQ(std::string(response.header("Content-Type").value_or("")), c.content_type);
  // Checked for each case, errors included: an empty body must announce "0", and the slice for
  // bytes=0-3 must announce "4", not the file's ten bytes.
  EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
  std::string body(response.body);
  if (c.contains.empty()) {
    EXPECT_EQ(body, c.body);
  } else {
    for (const auto& part : c.contains) EXPECT_NE(body.find(part), std::string::npos) << part;
  }
}

// Runs on into the fixture's own head content, so a match proves the scripts stand before the
// page's first head element and not at the end of the head.
const std::string kIndexHead = std::string(kHeadStart) + R"(<meta charset="utf-8"><title>Fixture)";

// Ranges count from 0 in a ten-byte file: "7-" gives bytes 7 to 9, "-2" the last two, "8-100" is
// cut to 8-9, and "10-" starts past byte 9, hence 416. A malformed range or either If-Range value
// gives the whole file with 200. An upgrade request is answered before the method is judged, so
// POST gets 501 there and not 405. The octet-stream body passes its length because a plain literal
// would end at its first zero byte. Case names become test names: keep them unique, with letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, AssetServerRequests,
    testing::Values(
        Case{"root_index_with_scripts_first_in_head",
             "GET",
             "/",
             {},
             200,
             std::string(kHtml),
             "",
             {"<!DOCTYPE html>", kIndexHead, "Tom &amp; Jerry &lt;3", R"(class="a&amp;b")"}},
        Case{"explicit_index_same_page",
             "GET",
             "/index.html",
             {},
             200,
             std::string(kHtml),
             "",
             {kIndexHead}},
        Case{"empty_path_is_root", "GET", "", {}, 200, std::string(kHtml), "", {kIndexHead}},
        Case{"subdirectory_index_injected",
             "GET",
             "/sub/",
             {},
             200,
             std::string(kHtml),
             "",
             {std::string(kHeadStart) + "<title>Sub</title>"}},
        Case{"directory_without_index_gets_placeholder",
             "GET",
             "/assets/",
             {},
             200,
             std::string(kHtml),
             "",
             {std::string(kPlaceholder), "Please try reloading the page", std::string(kHeadStart)}},
        Case{"missing_directory_gets_placeholder",
             "GET",
             "/nothing/",
             {},
             200,
             std::string(kHtml),
             "",
             {std::string(kPlaceholder)}},
        Case{"directory_without_trailing_slash",
             "GET",
             "/assets",
             {},
             500,
             "text/plain; charset=utf-8",
             std::string(AssetServer::kDirectoryWithoutSlash)},
        // A trailing slash routes through the index step, which passes a failed lookup's
        // status on with an empty body.
        Case{"file_with_trailing_slash", "GET", "/assets/app.js/", {}, 500, "", ""},
        Case{"client_route_is_404", "GET", "/login", {}, 404, "", ""},
        Case{"client_route_exam_is_404", "GET", "/exam", {}, 404, "", ""},
        Case{"module_script_type",
             "GET",
             "/assets/app.js",
             {},
             200,
             "text/javascript; charset=utf-8",
             "export const answer = 42;\n"},
        Case{"stylesheet_type",
             "GET",
             "/assets/style.css",
             {},
             200,
             "text/css; charset=utf-8",
             "body { color: red; }\n"},
        Case{"extension_case_insensitive",
             "GET",
             "/assets/LOGO.PNG",
             {},
             200,
             "image/png",
             "\x89PNG\r\n\x1a\nxx"},
        Case{"woff2_sniffed", "GET", "/assets/font.woff2", {}, 200, "font/woff2", "", {"wOF2"}},
        Case{"text_without_extension_sniffed",
             "GET",
             "/assets/NOTES",
             {},
             200,
             "text/plain; charset=utf-8",
             "plain words without an extension\n"},
        Case{"unknown_binary_is_octet_stream",
             "GET",
             "/assets/blob.bin",
             {},
             200,
             "application/octet-stream",
             std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9)},
        Case{"post_is_405", "POST", "/", {}, 405, "", ""},
        Case{"head_is_405", "HEAD", "/assets/app.js", {}, 405, "", ""},
        Case{"websocket_upgrade_is_501", "GET", "/", {{"Upgrade", "WebSocket"}}, 501, "", ""},
        Case{"websocket_upgrade_any_method", "POST", "/x", {{"upgrade", "websocket"}}, 501, "", ""},
        Case{"bridge_script",
             "GET",
             "/nimbo/ipc.js",
             {},
             200,
             "text/javascript; charset=utf-8",
             "/*bridge*/"},
        Case{"runtime_script",
             "GET",
             "/nimbo/runtime.js",
             {},
             200,
             "text/javascript; charset=utf-8",
             "/*runtime*/"},
        Case{"dot_segments_resolved",
             "GET",
             "/assets/../assets/./app.js",
             {},
             200,
             "text/javascript; charset=utf-8",
             "export const answer = 42;\n"},
        Case{"repeated_slashes_collapsed",
             "GET",
             "//assets///app.js",
             {},
             200,
             "text/javascript; charset=utf-8",
             "export const answer = 42;\n"},
        Case{"parent_never_escapes_root", "GET", "/../../../etc/passwd", {}, 404, "", ""},
        Case{"encoded_parent_never_escapes_root",
             "GET",
             "/%2e%2e/%2E%2E/assets/app.js",
             {},
             200,
             "text/javascript; charset=utf-8",
             "export const answer = 42;\n"},
        Case{"query_ignored",
             "GET",
             "/assets/app.js?v=3",
             {},
             200,
             "text/javascript; charset=utf-8",
             "export const answer = 42;\n"},
        Case{"range_first_bytes",
             "GET",
             "/data/range.txt",
             {{"Range", "bytes=0-3"}},
             206,
             "text/plain; charset=utf-8",
             "0123"},
        Case{"range_open_end",
             "GET",
             "/data/range.txt",
             {{"Range", "bytes=7-"}},
             206,
             "text/plain; charset=utf-8",
             "789"},
        Case{"range_suffix",
             "GET",
             "/data/range.txt",
             {{"Range", "bytes=-2"}},
             206,
             "text/plain; charset=utf-8",
             "89"},
        Case{"range_end_clamped",
             "GET",
             "/data/range.txt",
             {{"Range", "bytes=8-100"}},
             206,
             "text/plain; charset=utf-8",
             "89"},
        Case{
            "range_unsatisfiable", "GET", "/data/range.txt", {{"Range", "bytes=10-"}}, 416, "", ""},
        Case{"range_malformed_ignored",
             "GET",
             "/data/range.txt",
             {{"Range", "bytes=x-y"}},
             200,
             "text/plain; charset=utf-8",
             "0123456789"},
        Case{"range_if_range_other_tag_whole",
             "GET",
             "/data/range.txt",
             {{"Range", "bytes=0-3"}, {"If-Range", "\"v1\""}},
             200,
             "text/plain; charset=utf-8",
             "0123456789"},
        Case{"range_if_range_date_whole",
             "GET",
             "/data/range.txt",
             {{"Range", "bytes=0-3"}, {"If-Range", "Tue, 15 Dec 2026 10:00:00 GMT"}},
             200,
             "text/plain; charset=utf-8",
             "0123456789"},
        Case{"range_on_index_ignored",
             "GET",
             "/",
             {{"Range", "bytes=0-3"}},
             200,
             std::string(kHtml),
             "",
             {kIndexHead}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Both ends are inclusive: "2-4/10" is three bytes out of ten. A start of 20 lies past the last
// byte, 9, so the answer has an asterisk for the range and still reports the size.
TEST(AssetServer, RangeHeadersDescribeTheSlice) {
  Response partial = site().serve({"GET", "/data/range.txt", {{"Range", "bytes=2-4"}}});
  EXPECT_EQ(partial.header("Content-Range"), "bytes 2-4/10");
  Response unsatisfiable = site().serve({"GET", "/data/range.txt", {{"Range", "bytes=20-30"}}});
  EXPECT_EQ(unsatisfiable.header("Content-Range"), "bytes */10");
}

// Equal data pointers prove that both paths answer from one buffer, where comparing text would
// also pass with two copies. The empty `owned` shows that the response carries no page of its own.
TEST(AssetServer, IndexIsPreparedOnceAndSharedAcrossRequests) {
  Response a = site().serve({"GET", "/", {}});
  Response b = site().serve({"GET", "/index.html", {}});
  EXPECT_EQ(a.body.data(), b.body.data());
  EXPECT_TRUE(a.owned.empty());
}

// Even threads ask for the text file and odd ones for the font, so two sniffed types are worked
// out side by side. The 200 rounds make requests overlap; the type left by the last round is the
// one compared.
TEST(AssetServer, ConcurrentSniffingAgrees) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and no
  // reallocation moves it.
  std::vector<std::string> types(8);
  // The index is captured by value, because the loop variable moves on while the thread runs.
  for (size_t i = 0; i < types.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n)
        types[i] =
            std::string(site()
                            .serve({"GET", i % 2 ? "/assets/font.woff2" : "/assets/NOTES", {}})
                            .header("Content-Type")
                            .value_or(""));
    });
  // Joining comes before the checks: it makes the threads' writes visible here and ends their use
  // of the test's locals.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < types.size(); ++i)
    EXPECT_EQ(types[i], i % 2 ? "font/woff2" : "text/plain; charset=utf-8");
}

// Keeps the file list next to the tree made from it. Tests that go on using a tree or server hold
// a named TreeOf for as long; a temporary lasts until the end of the full expression, enough for a
// create() expected to yield no server.
struct TreeOf {
  std::vector<EmbeddedFile> files;
  EmbeddedTree tree() const { return {"fixture", files}; }
};

// The top index wins although a/b is listed first. "short" beats the longer "deep/er", and beats
// "other", which has the same length, by being listed earlier. "zz" before "aa" shows that ties
// follow list order, not the alphabet. "myindex.html" must not count: the whole file name has to
// match.
TEST(AssetRoot, TopWinsThenShortestThenWalkOrder) {
  struct RootCase {
    std::vector<EmbeddedFile> files;
    // An empty string is the top of the tree; nullopt means that no index.html was found.
    std::optional<std::string> root;
  };
  std::vector<RootCase> cases = {
      {{{"a/b/index.html", "x"}, {"index.html", "x"}}, ""},
      {{{"frontend/dist/index.html", "x"}, {"frontend/dist/assets/a.js", "x"}}, "frontend/dist"},
      {{{"deep/er/index.html", "x"}, {"short/index.html", "x"}, {"other/index.html", "x"}},
       "short"},
      {{{"zz/index.html", "x"}, {"aa/index.html", "x"}}, "zz"},
      {{{"assets/app.js", "x"}, {"readme.txt", "x"}}, std::nullopt},
      {{{"assets/myindex.html", "x"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    TreeOf t{c.files};
    EXPECT_EQ(find_asset_root(t.tree()), c.root);
  }
}

// With the root at frontend/dist, "/assets/a.js" finds frontend/dist/assets/a.js. "/../secret.txt"
// loses its ".." at the root and becomes secret.txt below frontend/dist, so the file one level up
// stays out of reach and the answer is 404.
TEST(AssetRoot, NestedRootServesItsFilesAtTheTop) {
  TreeOf t{{{"frontend/dist/index.html", "<p>app</p>"},
            {"frontend/dist/assets/a.js", "js"},
            {"frontend/secret.txt", "no"}}};
  auto server = AssetServer::create(t.tree(), test_scripts());
  // ASSERT ends the test here, since the lines below dereference the server.
  ASSERT_TRUE(server);
  EXPECT_EQ(server->serve({"GET", "/assets/a.js", {}}).body, "js");
  EXPECT_EQ(server->serve({"GET", "/../secret.txt", {}}).status, 404);
  auto index = server->serve({"GET", "/", {}});
  // The page is a bare fragment without a head, so one is made for the scripts and the fragment
  // follows in a body.
  EXPECT_NE(index.body.find(std::string(kHeadStart) + "</head><body><p>app</p>"),
            std::string_view::npos)
      << index.body;
  // Without an index.html there is no asset root, and create() gives no server.
  EXPECT_FALSE(AssetServer::create(TreeOf{{{"a.js", "x"}}}.tree(), test_scripts()));
}

// An empty result is written ".", and a ".." with nothing left to remove is dropped: in
// "a/../../b" the first one cancels "a", the second has no effect, and "b" remains. The trailing
// slash of "./a/./b/" goes as well.
TEST(AssetPath, Normalisation) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},          {"a//b", "a/b"},   {"./a/./b/", "a/b"},
      {"a/../../b", "b"}, {"../../..", "."}, {"a/b/../../..", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_asset_path(in), out) << in;
}

}  // namespace
}  // namespace lumora::host
