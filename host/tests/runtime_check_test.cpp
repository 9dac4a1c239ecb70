/*
 * Checks the start-up test for the WebView2 runtime, from comparing version numbers to the dialogs
 * and the install. check_runtime reaches the system only through a port, and FakePort stands in
 * for it by logging calls and returning preset answers. The tests set those answers, run the check
 * and compare the log, which fixes the order of the steps as well as their arguments. A result of
 * nullopt means start-up goes on; a text is the reason it ends.
 */
#include "core/runtime_check.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/settings.hpp"

namespace lumora::host {
namespace {

TEST(CompareVersions, ComponentWise) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"94.0.992.31", "94.0.992.31", 0},
      {"94.0.992.30", "94.0.992.31", -1},
      {"94.0.992.31", "94.0.992.30", 1},
      {"94.0.1000.0", "94.0.992.31", 1},  // numbers, not text: "1000" > "992"
      {"120.0.0.0", "94.0.992.31", 1},
      {"120.0.2210.91", "94.0.992.31", 1},
      {"95", "94.0.992.31", 1},
      {"94.0.992", "94.0.992.0", 0},  // missing components count as 0
      {"094.0.992.31", "94.0.992.31", 0},
      {"", "94.0.992.31", std::nullopt},
      {"94.0..31", "94.0.992.31", std::nullopt},
      {"94.0.992.31.", "94.0.992.31", std::nullopt},
      {".94", "94", std::nullopt},
      {"94.0.992.x", "94.0.992.31", std::nullopt},
      {"94.0.992.31 beta", "94.0.992.31", std::nullopt},
      {"-94.0", "94.0", std::nullopt},
      {"9999999999.0", "94.0", std::nullopt},  // too long to be a version component
      {"94.0.992.31", "garbage", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(RuntimeStatus, FromInstalledVersion) {
  EXPECT_EQ(runtime_status(std::nullopt), RuntimeStatus::installation_required);
  EXPECT_EQ(runtime_status("94.0.992.30"), RuntimeStatus::update_required);
  EXPECT_EQ(runtime_status("94.0.992.31"), RuntimeStatus::ok);
  EXPECT_EQ(runtime_status("120.0.2210.91"), RuntimeStatus::ok);
  // A version that cannot be read counts as too old, not as missing, so the user is asked to
  // update.
  EXPECT_EQ(runtime_status("not a version"), RuntimeStatus::update_required);
}

// Records every call; answers from the fields.
struct FakePort : RuntimeCheckPort {
  // Left as it is, this holds neither a version nor an error, which check_runtime treats as a
  // runtime that is not installed.
  VersionQuery query;
  bool answer_ok = false;
  Outcome download_outcome, run_outcome, remove_outcome;
  std::vector<std::string> calls;

  VersionQuery installed_version() override {
    calls.push_back("query");
    return query;
  }
  bool ask_ok_cancel(const std::string& title, const std::string& text) override {
    calls.push_back("ask " + title + ": " + text);
    return answer_ok;
  }
  void error_box(const std::string& title, const std::string& text) override {
    calls.push_back("error " + title + ": " + text);
  }
  // Not logged, so the expected call lists leave it out. The download path is built from this
  // directory.
  std::string temp_directory() override { return "C:\\Temp"; }
  Outcome download(const std::string& url, const std::string& path) override {
    calls.push_back("download " + url + " " + path);
    return download_outcome;
  }
  Outcome run_and_wait(const std::string& path) override {
    calls.push_back("run " + path);
    return run_outcome;
  }
  Outcome remove_file(const std::string& path) override {
    calls.push_back("remove " + path);
    return remove_outcome;
  }
};

const std::string kUrl = "http://127.0.0.1:9/setup.exe";
const std::string kSetup = "C:\\Temp\\MicrosoftEdgeWebview2Setup.exe";
// Builds the expected log entry from startup_message itself, so rewording a message does not break
// the tests.
std::string ask(std::string_view key) {
  return "ask Missing Requirements: " + std::string(startup_message(key));
}

TEST(CheckRuntime, RecentEnoughAsksNothing) {
  for (const char* version : {"94.0.992.31", "120.0.2210.91"}) {
    FakePort port;
    port.query.version = version;
    EXPECT_EQ(check_runtime(port, kUrl), std::nullopt);
    EXPECT_EQ(port.calls, std::vector<std::string>{"query"});
  }
}

TEST(CheckRuntime, FailedQueryEndsStartUpWithItsText) {
  FakePort port;
  port.query.error = "registry unreadable";
  EXPECT_EQ(check_runtime(port, kUrl), "registry unreadable");
  EXPECT_EQ(port.calls, std::vector<std::string>{"query"});
}

// answer_ok is false by default, which stands for Cancel. Both cases end with the same text, but
// the question differs between a missing and an outdated runtime, and nothing is downloaded.
TEST(CheckRuntime, DeclinedEndsStartUp) {
  FakePort missing;
  EXPECT_EQ(check_runtime(missing, kUrl), "WebView2 runtime not installed");
  EXPECT_EQ(missing.calls, (std::vector<std::string>{"query", ask("InstallationRequired")}));

  FakePort old;
  old.query.version = "94.0.992.30";
  EXPECT_EQ(check_runtime(old, kUrl), "WebView2 runtime not installed");
  EXPECT_EQ(old.calls, (std::vector<std::string>{"query", ask("UpdateRequired")}));
}

TEST(CheckRuntime, InstallsAndGoesOn) {
  FakePort port;
  port.answer_ok = true;
  EXPECT_EQ(check_runtime(port, kUrl), std::nullopt);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"query", ask("InstallationRequired"),
                                                  "download " + kUrl + " " + kSetup,
                                                  "run " + kSetup, "remove " + kSetup}));
}

// A non-zero exit code is not treated like a failure to start: the user sees an error, yet the
// result is nullopt. The second-last entry shows that the setup file is removed before the box
// appears.
TEST(CheckRuntime, FailedInstallerShowsTheErrorAndGoesOn) {
  FakePort port;
  port.answer_ok = true;
  port.run_outcome.exit_code = 1603;
  EXPECT_EQ(check_runtime(port, kUrl), std::nullopt);
  EXPECT_EQ(port.calls.back(), "error Error: " + std::string(startup_message("FailedToInstall")));
  EXPECT_EQ(port.calls[port.calls.size() - 2], "remove " + kSetup);
}

// In these three cases the error text is both shown and returned, which ends start-up. Each block
// has its own port, so its log starts empty and the entries counted from the end belong to that
// case.
TEST(CheckRuntime, DownloadStartOrDeleteFailureShowsItsTextAndEnds) {
  {
    FakePort port;
    port.answer_ok = true;
    port.download_outcome.error = "cannot connect";
    EXPECT_EQ(check_runtime(port, kUrl), "cannot connect");
    EXPECT_EQ(port.calls.back(), "error Error: cannot connect");
    // Nothing half-downloaded is run or left behind.
    EXPECT_EQ(port.calls[port.calls.size() - 2], "remove " + kSetup);
  }
  {
    FakePort port;
    port.answer_ok = true;
    port.run_outcome.error = "not a program";
    EXPECT_EQ(check_runtime(port, kUrl), "not a program");
    EXPECT_EQ(port.calls.back(), "error Error: not a program");
  }
  {
    FakePort port;
    port.answer_ok = true;
    port.remove_outcome.error = "in use";
    EXPECT_EQ(check_runtime(port, kUrl), "in use");
    EXPECT_EQ(port.calls.back(), "error Error: in use");
  }
}

}  // namespace
}  // namespace lumora::host
