/*
 * Checks the small decisions between the host and its web views: which URLs are app pages, what
 * the relay and bridge scripts contain, how the user agent is extended, when GPU compositing is on
 * and when a load counts as complete. The checks work on strings, flags and reported events, so no
 * web view is opened. Only the load gate is tested over time: its cases replay ordered reports and
 * look at the answer after each one.
 */
#include "core/web_view_seams.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/host.hpp"

namespace lumora::host {
namespace {

// Scheme and host must match in full, ignoring case, and a slash must follow: a port, a user name,
// a longer host or a missing slash gives no path. Query and fragment are cut off, but escapes
// stay, so /a%2Fb does not become /a/b.
TEST(AppOrigin, OnlyUrlsOfExactlyTheOriginAreAppPages) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  for (const auto& [url, path] : std::vector<Case>{
           {"lumora://localhost/", "/"},
           {"lumora://localhost/assets/app.js?v=1#top", "/assets/app.js"},
           {"LUMORA://LOCALHOST/index.html", "/index.html"},
           {"lumora://localhost/a%2Fb", "/a%2Fb"},
           {"lumora://localhost", std::nullopt},
           {"lumora://localhost.evil.example/", std::nullopt},
           {"lumora://localhost:8080/", std::nullopt},
           {"lumora://user@localhost/", std::nullopt},
           {"lumora://localhostx/", std::nullopt},
           {"http://localhost/", std::nullopt},
           {"https://example.com/lumora://localhost/", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(kLinuxAppOrigin.asset_path(url), path) << url;
    // Both methods must agree on each row, since a page accepted by one and refused by the other
    // would have no consistent origin.
    EXPECT_EQ(kLinuxAppOrigin.contains(url), path.has_value()) << url;
  }
  EXPECT_EQ(kLinuxAppOrigin.root_url(), "lumora://localhost/");
  EXPECT_EQ(kWindowsAppOrigin.origin(), "http://lumora.localhost");
  EXPECT_TRUE(kWindowsAppOrigin.contains("http://lumora.localhost/index.html"));
  EXPECT_FALSE(kWindowsAppOrigin.contains("http://localhost/"));
}

TEST(RelayScript, NamesTheOriginAndThePrefixTheBridgePosts) {
  std::string relay = relay_script(kLinuxAppOrigin, "(text) => sink(text)");
  EXPECT_NE(relay.find(R"(location.origin !== "lumora://localhost")"), std::string::npos) << relay;
  EXPECT_NE(relay.find("const deliver = (text) => sink(text);"), std::string::npos) << relay;
  EXPECT_NE(relay.find("event.source !== window"), std::string::npos) << relay;
  // The bridge in the page must post with the very prefix the relay accepts.
  std::string prefix(kPageMessagePrefix);
  // The bridge is searched for the prefix in single quotes, the relay for a spelled-out one in
  // double quotes, so a new prefix means editing that literal too.
  prefix.insert(prefix.begin(), '\'');
  prefix.push_back('\'');
  EXPECT_NE(relay.find(R"(startsWith("nimbo:"))"), std::string::npos) << relay;
  App app;
  Bindings bindings(app);
  EXPECT_NE(make_page_scripts(bindings).bridge.find(prefix), std::string::npos);
}

TEST(UserAgent, TheProductTokenIsAppendedOnce) {
  EXPECT_EQ(user_agent_token(), "Lumora/1.0.0");
  EXPECT_EQ(with_user_agent_token("Mozilla/5.0 (X11) Safari/605.1.15"),
            "Mozilla/5.0 (X11) Safari/605.1.15 Lumora/1.0.0");
  EXPECT_EQ(with_user_agent_token("Mozilla/5.0 Lumora/1.0.0"), "Mozilla/5.0 Lumora/1.0.0");
  // The token counts as present only as a whole product: XLumora/1.0.0 contains its text, yet the
  // token is still appended.
  EXPECT_EQ(with_user_agent_token("Mozilla/5.0 XLumora/1.0.0"),
            "Mozilla/5.0 XLumora/1.0.0 Lumora/1.0.0");
  // An empty user agent gives the bare token, with no leading space.
  EXPECT_EQ(with_user_agent_token(""), "Lumora/1.0.0");
}

TEST(GpuCompositing, FollowsTheDeviceUnlessTheSettingDecides) {
  struct Case {
    std::optional<std::string_view> setting;
    bool device;
    bool expected;
  };
  // Only "1" and "0" override the device; an empty or other value behaves as if unset.
  const Case cases[] = {
      {std::nullopt, true, true}, {std::nullopt, false, false},
      {"1", false, true},         {"0", true, false},
      {"", true, true},           {"yes", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gpu_compositing(c.setting, c.device), c.expected)
        << (c.setting ? *c.setting : "unset") << " device " << c.device;
  }
}

TEST(LoadGate, AnAppPageCompletesOnceTheEngineAndTheDocumentBothSayItLoaded) {
  // Each step: what is reported, and whether the load completes with it.
  enum Report { kStarted, kFailed, kFinishedApp, kFinishedOther, kDocumentLoaded };
  struct Case {
    const char* name;
    std::vector<std::pair<Report, bool>> steps;
  };
  for (const auto& [name, steps] : std::vector<Case>{
           {"document first, as usual",
            {{kStarted, false}, {kDocumentLoaded, false}, {kFinishedApp, true}}},
           // The engine found nothing left to fetch while the page's script had yet to run.
           {"engine first", {{kStarted, false}, {kFinishedApp, false}, {kDocumentLoaded, true}}},
           {"a failed load", {{kStarted, false}, {kFailed, false}, {kFinishedApp, true}}},
           {"another origin's page", {{kStarted, false}, {kFinishedOther, true}}},
           {"reported twice, completed once",
            {{kStarted, false},
             {kDocumentLoaded, false},
             {kFinishedApp, true},
             {kDocumentLoaded, false},
             {kFinishedApp, false}}},
           // A new navigation forgets the last document's load event.
           {"a reload",
            {{kStarted, false},
             {kDocumentLoaded, false},
             {kFinishedApp, true},
             {kStarted, false},
             {kFinishedApp, false},
             {kDocumentLoaded, true}}},
       }) {
    // A new gate for each case keeps one case's reports from completing the next.
    LoadGate gate;
    int index = 0;
    for (const auto& [report, completes] : steps) {
      bool completed = false;
      switch (report) {
        case kStarted:
          gate.started();
          break;
        case kFailed:
          gate.failed();
          break;
        case kFinishedApp:
          // True marks a page of the app origin, which also waits for its document unless the load
          // failed; with false the engine's report is enough.
          completed = gate.engine_finished(true);
          break;
        case kFinishedOther:
          completed = gate.engine_finished(false);
          break;
        case kDocumentLoaded:
          completed = gate.document_loaded();
          break;
      }
      // Starting and failing return no answer here, so their steps are compared with the initial
      // false. Steps count from 0: in "a reload", step 3 is the second start.
      EXPECT_EQ(completed, completes) << name << ", step " << index;
      ++index;
    }
  }
}

}  // namespace
}  // namespace lumora::host
