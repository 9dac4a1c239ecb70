/*
 * Drives the host against a fake shell that logs window, loop and process calls in one list, so
 * tests can assert what the host asked for and in which order. Page operations enter through
 * `page_message`; UI tasks wait in a queue until the loop or `drain` runs them, while worker tasks
 * run on the spot, which keeps the tests on one thread. `run_with` places a test's body inside the
 * loop, after the window has been created. The download tests add a second fake that supplies
 * folders in a temporary directory and logs which files are opened or shown.
 */
#include "core/host.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumora::host {
namespace embedded {
const EmbeddedTree& fixture_site();
}
namespace {

// Records every call; UI tasks queue until the loop runs them, workers run in place.
class FakeShell : public Shell {
 public:
  // Tests also push their own markers here, such as `-- first load`, to split the sequence.
  std::vector<std::string> calls;
  std::deque<std::function<void()>> ui_tasks;
  // Runs inside `run_loop` before the queue is drained. When empty, the loop just works off the
  // queue and ends.
  std::function<void()> on_loop;
  // Kept so that a test can play the signal by calling it; empty until the host has installed it.
  std::function<void()> signal_hook;
  // When set, `create_window` still logs its call but reports this text as the failure.
  std::optional<std::string> create_error;
  bool default_handler_works = true;
  // Programs that `spawn` reports as started; while this is empty, `spawn` fails for whatever it
  // is given.
  std::vector<std::string> working_browsers;
  bool maximised = false;
  bool fullscreen = false;
  // Set by `quit_loop` and not cleared by the fake. While it is true `drain` runs nothing, so a
  // test that runs the host again has to reset it.
  bool quit = false;
  ShellEvents* events = nullptr;

  void attach(ShellEvents& e) override { events = &e; }
  std::string root_url() const override { return "test://app/"; }
  std::optional<std::string> create_window(const Settings& s) override {
    calls.push_back("create_window " + std::string(s.title) + " " + std::to_string(s.width) + "x" +
                    std::to_string(s.height));
    return create_error;
  }
  void centre_window() override { calls.push_back("centre_window"); }
  void navigate(const std::string& url) override { calls.push_back("navigate " + url); }
  void show_window(bool minimised) override {
    calls.push_back(minimised ? "show_window minimised" : "show_window normal");
  }
  void hide_window() override { calls.push_back("hide_window"); }
  void focus_window() override { calls.push_back("focus_window"); }
  void hide_view() override { calls.push_back("hide_view"); }
  void show_view() override { calls.push_back("show_view"); }
  void minimise_window() override { calls.push_back("minimise_window"); }
  // The flag changes along with the log, so the next toggle sees the new state and asks for a
  // restore.
  void maximise_window() override {
    maximised = true;
    calls.push_back("maximise_window");
  }
  void restore_window() override {
    maximised = false;
    calls.push_back("restore_window");
  }
  bool is_maximised() const override { return maximised; }
  bool is_fullscreen() const override { return fullscreen; }
  void close_window() override { calls.push_back("close_window"); }
  void start_move() override { calls.push_back("start_move"); }
  void start_resize(Edge edge) override {
    calls.push_back("start_resize " + std::string(edge_name(edge)));
  }
  void execute_script(const std::string& script) override { calls.push_back("script " + script); }
  // Queued, not run: a test that calls the host without draining sees just what the host did
  // directly.
  void post_to_ui(std::function<void()> task) override { ui_tasks.push_back(std::move(task)); }
  // The task finishes before this returns, so its own calls follow `worker` in the log.
  void run_on_worker(std::function<void()> task) override {
    calls.push_back("worker");
    task();
  }
  void stop_workers() override { calls.push_back("stop_workers"); }
  void install_signal_hook(std::function<void()> hook) override {
    calls.push_back("install_signal_hook");
    signal_hook = std::move(hook);
  }
  // Returns once the queue is empty, even if nobody asked to quit, so `host.run()` also ends in
  // tests that send no quit.
  void run_loop() override {
    calls.push_back("run_loop");
    if (on_loop) on_loop();
    drain();
    calls.push_back("loop_ended");
  }
  void quit_loop() override {
    quit = true;
    calls.push_back("quit_loop");
  }
  // Returns to the caller, unlike a real exit, so the test can go on to inspect the log.
  void exit_now(int status) override { calls.push_back("exit_now " + std::to_string(status)); }
  void error_box(const std::string& title, const std::string& text) override {
    calls.push_back("error_box " + title + ": " + text);
  }
  bool open_with_default_handler(const std::string& url) override {
    calls.push_back("default_handler " + url);
    return default_handler_works;
  }
  std::vector<std::string> fallback_browsers() const override { return {"/opt/a", "/opt/b"}; }
  bool spawn(const std::vector<std::string>& argv) override {
    std::string line = "spawn";
    for (const auto& a : argv) line += " " + a;
    calls.push_back(line);
    // Success depends on the program alone, so `argv` must hold at least one item.
    return std::find(working_browsers.begin(), working_browsers.end(), argv[0]) !=
           working_browsers.end();
  }

  // Null means that the shell offers no downloads; the download fixture points it at its fake.
  DownloadPlatform* downloads = nullptr;
  DownloadPlatform* download_platform() override { return downloads; }

  void drain() {
    // A task that quits the loop stops the draining, and tasks behind it stay queued.
    while (!ui_tasks.empty() && !quit) {
      // Taken off the queue before it runs, so a task may post further tasks, and this same loop
      // picks them up.
      auto task = std::move(ui_tasks.front());
      ui_tasks.pop_front();
      task();
    }
  }
  bool called(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  size_t count(const std::string& call) const {
    return std::count(calls.begin(), calls.end(), call);
  }
  // Calls after the first occurrence of `marker`.
  std::vector<std::string> after(const std::string& marker) const {
    // A missing marker gives an empty list, the same as a marker with nothing after it.
    auto it = std::find(calls.begin(), calls.end(), marker);
    return it == calls.end() ? std::vector<std::string>{}
                             : std::vector<std::string>(it + 1, calls.end());
  }
};

class HostTest : public testing::Test {
 public:
  FakeShell shell;
  std::vector<std::string> log;
  // Declared after `shell` and `log` because it refers to both: members are built in this order
  // and destroyed in reverse, so the two outlive the host.
  Host host{shell, embedded::fixture_site(), [this](std::string_view l) { log.emplace_back(l); }};

  // Drains after delivery, for operations that take effect through a UI task.
  void message(const std::string& text) {
    host.page_message(text);
    shell.drain();
  }
  int run_with(std::function<void()> during_loop) {
    shell.on_loop = std::move(during_loop);
    return host.run();
  }
  bool logged(std::string_view part) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

// Expected after both navigations below, because script state in a page does not survive loading
// another one.
const std::string kEnable = "script " + std::string(Host::kEnableResizeScript);

TEST_F(HostTest, StartsHiddenAndShowsOnFirstCompletedNavigation) {
  int status = run_with([&] {
    EXPECT_FALSE(shell.called("show_window normal")) << "window shown before the page loaded";
    // Markers in the shared log tie the later calls to one load or the other.
    shell.calls.push_back("-- first load");
    host.navigation_completed();
    shell.calls.push_back("-- second load");
    host.navigation_completed();
    message(R"({"op":"Quit"})");
  });
  EXPECT_EQ(status, 0);
  // The whole list is compared, so an extra, lost or reordered call fails as well. The second load
  // brings the resize script alone, since the window is already up. At the end the window closes
  // before the workers are stopped.
  std::vector<std::string> expected = {"install_signal_hook",
                                       "create_window Lumora 1400x800",
                                       "centre_window",
                                       "navigate test://app/",
                                       "worker",  // startup runs on a worker while the page loads
                                       "run_loop",
                                       "-- first load",
                                       kEnable,
                                       "hide_view",
                                       "show_view",
                                       "show_window normal",
                                       "focus_window",
                                       "-- second load",
                                       kEnable,
                                       "quit_loop",
                                       "loop_ended",
                                       "close_window",
                                       "stop_workers"};
  EXPECT_EQ(shell.calls, expected);
}

TEST_F(HostTest, MinimiseBeforeStartOpensMinimisedAndMaximiseIsDropped) {
  run_with([&] {
    // Before the first completed navigation there is no visible window to act on. Minimise is
    // remembered and decides how the window opens, while the maximise toggle is dropped with a log
    // line and does not come back after the load.
    message(R"({"op":"WindowMinimise"})");
    message(R"({"op":"WindowToggleMaximise"})");
    EXPECT_FALSE(shell.called("minimise_window"));
    EXPECT_FALSE(shell.called("maximise_window"));
    host.navigation_completed();
    EXPECT_TRUE(shell.called("show_window minimised"));
    EXPECT_FALSE(shell.called("show_window normal"));
    EXPECT_FALSE(shell.called("maximise_window"));
    // A window that opens minimised must not take the focus.
    EXPECT_FALSE(shell.called("focus_window"));
    host.quit();
  });
  EXPECT_TRUE(logged("WindowToggleMaximise ignored"));
}

TEST_F(HostTest, OperationsAfterStartActAtOnce) {
  run_with([&] {
    host.navigation_completed();
    // Marks where the start-up calls end, so the comparison covers just the three messages.
    auto before = shell.calls.size();
    message(R"({"op":"WindowToggleMaximise"})");
    message(R"({"op":"WindowToggleMaximise"})");
    message(R"({"op":"WindowMinimise"})");
    std::vector<std::string> tail(shell.calls.begin() + before, shell.calls.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"maximise_window", "restore_window", "minimise_window"}));
    host.quit();
  });
}

TEST_F(HostTest, EveryQuitPathEndsTheLoopWithStatusZero) {
  // The quit goes through `page_message` without a drain, so a task posted by a trigger is left
  // for the loop to run after the body returns.
  std::vector<std::pair<std::string, std::function<void(HostTest&)>>> paths = {
      {"Quit()", [](HostTest& t) { t.host.page_message(R"({"op":"Quit"})"); }},
      {"window close", [](HostTest& t) { t.host.close_requested(); }},
      {"signal", [](HostTest& t) { t.shell.signal_hook(); }},
  };
  for (auto& [name, trigger] : paths) {
    SCOPED_TRACE(name);
    // One host runs three times here, so what the previous round left must go. With `quit` still
    // true, `drain` would run nothing.
    shell.calls.clear();
    shell.quit = false;
    log.clear();
    int status = run_with([&] {
      host.navigation_completed();
      trigger(*this);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shell.after("quit_loop"),
              (std::vector<std::string>{"loop_ended", "close_window", "stop_workers"}));
    // An equality, so it also demands that the other two paths leave the interrupt line out.
    EXPECT_EQ(logged(Host::kInterruptLine), name == "signal");
  }
}

TEST_F(HostTest, WebProcessCrashBeforeFirstLoadStillShowsTheWindow) {
  host.run();  // loop ends at once: nothing queued
  shell.calls.clear();
  // No navigation has completed, so the window is still hidden. Without this call to show it, the
  // program would run on with nothing on screen.
  host.web_process_crashed();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show_view", "show_window normal"}));
}

TEST_F(HostTest, BrowserProcessCrashShowsTheBoxAndExitsMinusOne) {
  host.run();
  shell.calls.clear();
  host.browser_process_crashed();
  // The list is exact: the handler goes from the box straight to the exit, with no `quit_loop`,
  // `close_window` or `stop_workers` between.
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{
                "error_box Error: The WebView2 process crashed and the application needs to be "
                "restarted.",
                "exit_now -1"}));
}

TEST_F(HostTest, WebViewThatCannotBeCreatedEndsWithStatusOne) {
  shell.create_error = "no display";
  int status = host.run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"Error: unable to create the web view: no display"}));
  // `run` returns before the loop starts, so checks placed in `on_loop` would not execute in this
  // case.
  EXPECT_FALSE(shell.called("run_loop"));
}

TEST(HostSettings, StartHiddenKeepsTheWindowHiddenAndHideOnCloseKeepsTheLoop) {
  FakeShell shell;
  Settings settings;
  settings.start_hidden = true;
  settings.hide_window_on_close = true;
  Host host(
      shell, embedded::fixture_site(), [](std::string_view) {}, settings);
  shell.on_loop = [&] {
    host.navigation_completed();
    host.close_requested();
    // Gives a quit posted by the close request its chance to run; without the drain, the check
    // below could pass while such a task was still waiting.
    shell.drain();
    EXPECT_FALSE(shell.quit) << "a close request ended the loop";
    // `hide_window_on_close` changes what a close request does, but an explicit quit still ends
    // the loop.
    host.page_message(R"({"op":"Quit"})");
  };
  EXPECT_EQ(host.run(), 0);
  EXPECT_FALSE(shell.called("show_window normal"));
  EXPECT_TRUE(host.started()) << "operations must act once the page has loaded";
  EXPECT_TRUE(shell.called("hide_window"));
  EXPECT_TRUE(shell.quit);
}

TEST(HostStart, NoIndexAnywhereIsFatalAndNamesTheDirectory) {
  FakeShell shell;
  std::vector<std::string> log;
  // The tree has a file but no `index.html` at any depth, so there is no page to start from.
  std::vector<EmbeddedFile> files = {{"assets/app.js", "x"}};
  EmbeddedTree tree{"frontend/dist", files};
  Host host(shell, tree, [&](std::string_view l) { log.emplace_back(l); });
  EXPECT_NE(host.run(), 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("frontend/dist"), std::string::npos);
  // The tree is checked before the window is created, so nothing flashes up on the way to the
  // error.
  EXPECT_FALSE(shell.called("create_window Lumora 1400x800"));
}

TEST_F(HostTest, DragAndResizeActAtOnceUnlessFullscreen) {
  host.run();
  shell.calls.clear();
  // `ready` is answered with a script that names the style property and value marking draggable
  // areas.
  host.page_message(R"({"op":"ready"})");
  // Sent without a drain, so the move must start within the call itself. A window system ties a
  // move or resize to the pointer button being held, and a queued task could come too late.
  host.page_message(R"({"op":"drag"})");
  host.page_message(R"({"op":"resize","edge":"se-resize"})");
  host.page_message(R"({"op":"resize","edge":"n-resize"})");
  // The two messages after this add nothing to the expected list.
  shell.fullscreen = true;
  host.page_message(R"({"op":"drag"})");
  host.page_message(R"({"op":"resize","edge":"w-resize"})");
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{
                R"(script window.nimbo&&window.nimbo.setDragProperty("--nimbo-draggable","drag");)",
                "start_move", "start_resize se-resize", "start_resize n-resize"}));
}

TEST_F(HostTest, BoundCallsAnswerThroughTheCallbackScript) {
  host.run();
  shell.calls.clear();
  // The callback takes the id, the result and the error, with null for whichever of the last two
  // does not apply. A wrong argument count or an unknown method still gets an answer, so the
  // page's call does not hang.
  message(R"({"op":"call","id":"1","name":"App.Greet","args":["Ann"]})");
  message(R"({"op":"call","id":"2","name":"App.Greet","args":[]})");
  message(R"({"op":"call","id":"3","name":"App.Missing","args":[]})");
  // The injection trap: a name that would break out of a naive script literal.
  message(
      R"({"op":"call","id":"4\");alert(1);//","name":"App.Greet","args":["</script>\u2028\""]})");
  // The id and the result are written as JSON strings, so the quote in the id stays escaped and
  // cannot end the literal. The U+2028 decoded from the message is escaped again on the way out,
  // because older JavaScript engines take it for a line end inside a string.
  EXPECT_EQ(
      shell.calls,
      (std::vector<std::string>{
          "worker",
          R"(script window.nimbo&&window.nimbo.callback("1","Hello Ann, It's show time!",null);)",
          "worker",
          R"(script window.nimbo&&window.nimbo.callback("2",null,"Greet expects 1 argument");)",
          "worker",
          R"(script window.nimbo&&window.nimbo.callback("3",null,"unknown method App.Missing");)",
          "worker",
          R"(script window.nimbo&&window.nimbo.callback("4\");alert(1);//","Hello </script>\u2028\", It's show time!",null);)"}));
}

TEST_F(HostTest, MalformedOrUnknownMessagesAreIgnoredWithALogLine) {
  host.run();
  shell.calls.clear();
  // The texts fail at different depths: not JSON, not an object, an `op` that is no string, an
  // unknown `op`, a bad edge, a missing URL and missing `args`.
  for (const char* text : {"", "not json", "[1,2]", R"({"op":42})", R"({"op":"Explode"})",
                           R"({"op":"resize","edge":"diagonal"})", R"({"op":"BrowserOpenURL"})",
                           R"({"op":"call","id":"1","name":"App.Greet"})"}) {
    // Cleared per text, so that a line from an earlier one cannot satisfy the check.
    log.clear();
    message(text);
    EXPECT_TRUE(logged("Ignored page message")) << text;
  }
  // Not even `worker` appears, so the call without `args` is turned down before it is handed over.
  EXPECT_TRUE(shell.calls.empty());
}

TEST(App, GreetAndStartup) {
  App app;
  EXPECT_EQ(app.Greet("Ann"), "Hello Ann, It's show time!");
  Bindings bindings(app);
  // An exact match, so publishing another method to the page shows up here.
  EXPECT_EQ(bindings.table().dump(), R"({"App":["Greet"]})");
}

TEST(BrowserOpenUrl, OnlyAbsoluteHttpUrlsAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  // The scheme matches in either case, and an accepted URL is passed on exactly as given. A host
  // is required, and a space or line break refuses the whole URL instead of being trimmed. A
  // fallback browser gets the URL as a command-line argument, where a leading dash could be read
  // as an option.
  for (auto [url, opened] : std::vector<Case>{
           {"https://example.com/kefu?a=1", true},
           {"http://127.0.0.1:8787/", true},
           {"HTTPS://EXAMPLE.COM", true},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {"/relative/path", false},
           {"example.com", false},
           {"-bad", false},
           {"--new-window=http://x", false},
           {"http://", false},
           {"https:///nohost", false},
           {"http://exa mple.com", false},
           {"http://example.com/\n--flag", false},
           {"", false},
       }) {
    // A new shell per case, so a call from an earlier URL cannot count for this one.
    FakeShell shell;
    std::vector<std::string> log;
    open_in_browser(shell, url, [&](std::string_view l) { log.emplace_back(l); });
    EXPECT_EQ(shell.called(std::string("default_handler ") + url), opened) << url;
    // A refusal touches neither the default handler nor the fallback browsers and leaves exactly
    // one log line.
    if (!opened) {
      EXPECT_TRUE(shell.calls.empty()) << url;
      ASSERT_EQ(log.size(), 1u) << url;
      EXPECT_NE(log[0].find("refused"), std::string::npos);
    }
  }
}

TEST(BrowserOpenUrl, FallsBackThroughTheBrowserListThenLogs) {
  FakeShell shell;
  shell.default_handler_works = false;
  shell.working_browsers = {"/opt/b"};
  std::vector<std::string> log;
  auto sink = [&](std::string_view l) { log.emplace_back(l); };
  open_in_browser(shell, "https://a.example/", sink);
  // The default handler fails, `/opt/a` is not among the working browsers, and `/opt/b` is. The
  // list is tried in order.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"default_handler https://a.example/",
                                                   "spawn /opt/a https://a.example/",
                                                   "spawn /opt/b https://a.example/"}));
  EXPECT_TRUE(log.empty());

  shell.working_browsers.clear();
  shell.calls.clear();
  open_in_browser(shell, "https://a.example/", sink);
  // One try of the default handler plus two browsers makes three, and the failure is logged once,
  // not per attempt.
  EXPECT_EQ(shell.calls.size(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"Unable to open default system browser"}));
}

TEST(BrowserOpenUrl, RunsOnAWorkerFromThePage) {
  FakeShell shell;
  Host host(shell, embedded::fixture_site(), [](std::string_view) {});
  host.run();
  shell.calls.clear();
  host.page_message(R"({"op":"BrowserOpenURL","url":"https://a.example/"})");
  // `worker` comes first, so the opening is handed off and a slow handler does not hold up the UI
  // thread. The page gets no script in reply.
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"worker", "default_handler https://a.example/"}));
}

}  // namespace
}  // namespace lumora::host

namespace lumora::host {
namespace {

namespace fs = std::filesystem;

// A download folder in a temporary directory that records what is opened and shown.
class FakeDownloads : public DownloadPlatform {
 public:
  fs::path root = fs::temp_directory_path() /
                  ("lumora-host-downloads-" +
                   std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::vector<std::string> actions;
  // Just `home` is created; `Downloads` and `data` are left for the host to make.
  FakeDownloads() { fs::create_directories(root / "home"); }
  ~FakeDownloads() override { fs::remove_all(root); }
  // Names the home folder itself, which forces the fallback to `Downloads` inside it.
  std::optional<fs::path> named_download_folder() const override { return root / "home"; }
  fs::path home_folder() const override { return root / "home"; }
  fs::path data_folder() const override { return root / "data"; }
  CreateResult create_exclusive(const fs::path& path) override {
    if (fs::exists(path)) return CreateResult::exists;
    // Leaves an empty file, so the name is taken before the download's bytes arrive.
    std::ofstream(path).flush();
    return CreateResult::created;
  }
  // Logs the path and reports success without launching anything.
  bool open_file(const fs::path& path) override {
    actions.push_back("open " + path_utf8(path));
    return true;
  }
  bool show_file(const fs::path& path) override {
    actions.push_back("show " + path_utf8(path));
    return true;
  }
};

class HostDownloadsTest : public HostTest {
 public:
  FakeDownloads platform;
  // The base class has already built the host by now, so the host has to ask the shell for the
  // platform when it needs it, not in its constructor. `platform` is also destroyed before the
  // host, whose destructor must therefore not use it.
  void SetUp() override { shell.downloads = &platform; }
  // The page's hand-over of `entry` at `url`, saved by the web view with `bytes`.
  fs::path save(uint64_t id, const std::string& entry, const std::string& url,
                const std::string& name, const std::string& bytes) {
    // Both values are spliced into the JSON as they are, so they must not contain quotes or
    // backslashes.
    message(R"({"op":"DownloadExpect","entry":")" + entry + R"(","url":")" + url + R"("})");
    auto path = host.download_destination(id, url, name);
    EXPECT_TRUE(path);
    std::ofstream(*path, std::ios::binary) << bytes;
    // Comes after the bytes are written because the reported size is read from the file. No drain
    // follows, yet callers look for the event at once, so it has to reach the page without a
    // queued task.
    host.download_finished(id, true, "");
    return *path;
  }
  std::string last_script() const {
    // Searches from the end, since the log also holds earlier scripts and calls that are no
    // scripts.
    for (auto it = shell.calls.rbegin(); it != shell.calls.rend(); ++it)
      if (it->rfind("script ", 0) == 0) return *it;
    return {};
  }
};

TEST_F(HostDownloadsTest, SavesUnderAFreeNameInTheDownloadFolderAndTellsThePage) {
  run_with([&] {
    auto first = save(1, "d1", "blob:lumora://localhost/1", "卷.pdf", "abc");
    EXPECT_EQ(first, platform.root / "home" / "Downloads" / utf8_path("卷.pdf"))
        << "the home folder itself is never the download folder";
    EXPECT_NE(last_script().find(R"("state":"saved")"), std::string::npos) << last_script();
    // The same suggested name again: the first file still holds it, so this one gets number 1. Its
    // size of 4 tells its event from the first one's 3.
    auto second = save(2, "d2", "blob:lumora://localhost/2", "卷.pdf", "abcd");
    EXPECT_EQ(second.filename(), utf8_path("卷 (1).pdf"));
    EXPECT_NE(last_script().find(R"("size":4)"), std::string::npos) << last_script();
    EXPECT_NE(last_script().find(R"("entry":"d2")"), std::string::npos);
    message(R"({"op":"Quit"})");
  });
  // Checked after the loop has ended; the list lies in the data folder, apart from the downloads.
  EXPECT_TRUE(fs::exists(platform.root / "data" / "downloads.json"));
}

TEST_F(HostDownloadsTest, OpensAndShowsOnlyFilesItSaved) {
  run_with([&] {
    auto path = save(1, "d1", "blob:1", "a.pdf", "x");
    message(R"({"op":"DownloadOpen","entry":"d1"})");
    message(R"({"op":"DownloadShow","entry":"d1"})");
    EXPECT_EQ(platform.actions,
              (std::vector<std::string>{"open " + path_utf8(path), "show " + path_utf8(path)}));
    // An entry the host never saved, a path in place of an entry, a forgotten entry.
    message(R"({"op":"DownloadOpen","entry":"d9"})");
    EXPECT_NE(last_script().find(R"("state":"refused")"), std::string::npos);
    message(R"({"op":"DownloadOpen","entry":"/etc/passwd"})");
    // Carries a path and no entry: the page can name a file by its entry alone, so this opens
    // nothing.
    message(R"({"op":"DownloadShow","path":"/etc/passwd"})");
    message(R"({"op":"DownloadForget","entry":"d1"})");
    message(R"({"op":"DownloadOpen","entry":"d1"})");
    // Still the two actions from the start; none of the messages since then reached the platform.
    EXPECT_EQ(platform.actions.size(), 2u);
    EXPECT_TRUE(logged("Refused to open or show download"));
    message(R"({"op":"Quit"})");
  });
}

TEST_F(HostDownloadsTest, ADeletedFileIsReportedMissingAndListed) {
  run_with([&] {
    auto kept = save(1, "d1", "blob:1", "a.pdf", "x");
    auto gone = save(2, "d2", "blob:2", "b.pdf", "y");
    // Deleted behind the host's back while `d2` stays on its list. That is why the answer is
    // `missing`, where an unknown entry gets `refused`.
    fs::remove(gone);
    message(R"({"op":"DownloadOpen","entry":"d2"})");
    EXPECT_NE(last_script().find(R"("state":"missing")"), std::string::npos);
    EXPECT_TRUE(platform.actions.empty());
    message(R"({"op":"DownloadList"})");
    auto list = last_script();
    // The newest entry comes first, and `exists` reflects the disk at the time of listing, not at
    // the time of saving.
    EXPECT_NE(list.find(R"(emit("downloads",[{"entry":"d2","exists":false)"), std::string::npos)
        << list;
    EXPECT_NE(list.find(R"({"entry":"d1","exists":true)"), std::string::npos) << list;
    message(R"({"op":"Quit"})");
  });
}

TEST_F(HostDownloadsTest, AFailedDownloadIsReportedWithItsReason) {
  run_with([&] {
    message(R"({"op":"DownloadExpect","entry":"d1","url":"blob:1"})");
    ASSERT_TRUE(host.download_destination(1, "blob:1", "a.pdf"));
    host.download_finished(1, false, "连接中断");
    EXPECT_NE(last_script().find(R"("state":"failed")"), std::string::npos);
    // A failed download is announced to the page but not kept as saved, so its entry opens
    // nothing.
    message(R"({"op":"DownloadOpen","entry":"d1"})");
    EXPECT_TRUE(platform.actions.empty());
    message(R"({"op":"Quit"})");
  });
}

TEST_F(HostTest, WithoutADownloadPlatformThePageSavesNothingThroughTheHost) {
  // The plain fixture leaves `shell.downloads` null, and the host then offers no destination.
  EXPECT_EQ(host.download_destination(1, "blob:1", "a.pdf"), std::nullopt);
  App app;
  // The flag travels in the runtime script, which is how the page can tell that the host takes no
  // downloads.
  EXPECT_NE(make_page_scripts(Bindings(app), false).runtime.find(R"("downloads":false)"),
            std::string::npos);
}

}  // namespace
}  // namespace lumora::host
