/*
 * Tests the Windows side of the host against the real system: window edges, the served index page,
 * runtime lookup, process failures, the message pump and download names. Several tests change
 * state outside themselves, such as an environment variable, registry values, the thread's message
 * queue and a temporary folder. Each of these puts away what it set up before it ends, because
 * later checks rely on a clean start.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/asset_server.hpp"
#include "core/host.hpp"
#include "platform/windows/downloads.hpp"
#include "platform/windows/hit_test.hpp"
#include "platform/windows/runtime_discovery.hpp"
#include "platform/windows/system.hpp"
#include "platform/windows/utf.hpp"
#include "platform/windows/webview2_backend.hpp"

namespace lumora::host {

namespace embedded {
const EmbeddedTree& frontend_dist();
}

namespace {

using windows::hit_test;

// With a width of 1400 and a band of 6, x from 0 to 5 is the left edge and x from 1394 the right,
// so 6 and 1393 are already inside. Where two bands meet, the corner wins.
TEST(HitTest, SixPixelBandsAlongEveryEdge) {
  struct Case {
    int x, y;
    std::optional<Edge> edge;
  } cases[] = {
      {700, 400, std::nullopt},
      {0, 400, Edge::left},
      {5, 400, Edge::left},
      {6, 400, std::nullopt},
      {1394, 400, Edge::right},
      {1393, 400, std::nullopt},
      {1399, 400, Edge::right},
      {700, 0, Edge::top},
      {700, 5, Edge::top},
      {700, 794, Edge::bottom},
      {1395, 795, Edge::bottom_right},
      {2, 797, Edge::bottom_left},
      {3, 3, Edge::top_left},
      {1398, 2, Edge::top_right},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hit_test(c.x, c.y, 1400, 800, 6), c.edge) << c.x << "," << c.y;
}

TEST(PreparedPages, TheIndexPageIsTheNativeBuildsByteForByte) {
  // Binary mode keeps line endings as they are on disk; text mode would translate them and spoil
  // the byte comparison.
  std::ifstream file(LUMORA_PREPARED_ROOT, std::ios::binary);
  if (!file) GTEST_SKIP() << "no web client was built into frontend/dist";
  std::stringstream expected;
  expected << file.rdbuf();
  App app;
  Bindings bindings(app);
  auto server = AssetServer::create(embedded::frontend_dist(), make_page_scripts(bindings));
  ASSERT_TRUE(server);
  // A default request stands for the index page.
  Response answer = server->serve(Request{});
  ASSERT_EQ(answer.status, 200);
  // The answer's bytes are either in its owned string or, when that is empty, in the body view.
  EXPECT_EQ(answer.owned.empty() ? std::string(answer.body) : answer.owned, expected.str());
  EXPECT_NE(expected.str().find("<head><script src=\"/nimbo/ipc.js\"></script>"),
            std::string::npos);
}

TEST(RuntimeDiscovery, OverrideFolderAndVersionResource) {
  // This test program's own version resource stands in for the runtime DLL's: none.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(windows::file_version(self), std::nullopt);
  EXPECT_EQ(windows::file_version(L"C:\\no\\such\\file.dll"), std::nullopt);

  // The variable belongs to the whole process and takes part in find_runtime, so it has to be
  // cleared at the end or the registry test below would see this folder.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\runtime\\120.0.2210.91");
  // The override names a fixed-version runtime, which the entry point must be told.
  EXPECT_EQ(windows::find_runtime(), (windows::RuntimeLocation{L"C:\\runtime\\120.0.2210.91",
                                                               windows::kFixedVersionRuntime}));
  EXPECT_EQ(windows::client_dll(L"C:\\runtime\\120.0.2210.91"),
            L"C:\\runtime\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  // A recorded folder without the runtime in it is no runtime.
  EXPECT_EQ(windows::installed_runtime_version().version, std::nullopt);
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
}

TEST(RuntimeDiscovery, TheUsersRuntimeBeforeTheMachines) {
  const wchar_t* key =
      L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  // Writes the runtime folder under the given root, or deletes the value when the folder is null.
  // It needs write access to both roots. The ASSERT inside leaves only this lambda, not the test.
  auto set = [&](HKEY root, REGSAM view, const wchar_t* folder) {
    HKEY opened;
    ASSERT_EQ(
        RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &opened, nullptr),
        ERROR_SUCCESS);
    // The size of a REG_SZ value is in bytes and includes the terminating null, hence the extra
    // character.
    if (folder)
      RegSetValueExW(opened, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                     static_cast<DWORD>((wcslen(folder) + 1) * sizeof(wchar_t)));
    else
      RegDeleteValueW(opened, L"EBWebView");
    RegCloseKey(opened);
  };
  set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"C:\\machine\\120.0.2210.91");
  set(HKEY_CURRENT_USER, 0, L"C:\\user\\121.0.2277.83");
  // Both values are present here, so this checks the order; removing the user's value must then
  // reveal the machine's, and removing both leaves nothing.
  EXPECT_EQ(windows::find_runtime(),
            (windows::RuntimeLocation{L"C:\\user\\121.0.2277.83", windows::kInstalledRuntime}));
  set(HKEY_CURRENT_USER, 0, nullptr);
  EXPECT_EQ(windows::find_runtime(),
            (windows::RuntimeLocation{L"C:\\machine\\120.0.2210.91", windows::kInstalledRuntime}));
  set(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, nullptr);
  EXPECT_EQ(windows::find_runtime(), std::nullopt);
}

TEST(ProcessFailure, OnlyTheBrowserProcessEndsTheProgram) {
  using windows::ProcessFailure;
  // Kind 0 alone is browser_gone, 1 and 2 are page_gone, and the other listed kinds recover, as
  // does a missing kind, which a failure message shows as -1.
  struct Case {
    std::optional<int> kind;
    ProcessFailure expected;
  } cases[] = {
      {0, ProcessFailure::browser_gone}, {1, ProcessFailure::page_gone},
      {2, ProcessFailure::page_gone},    {3, ProcessFailure::recovers},
      {4, ProcessFailure::recovers},     {5, ProcessFailure::recovers},
      {6, ProcessFailure::recovers},     {7, ProcessFailure::recovers},
      {8, ProcessFailure::recovers},     {9, ProcessFailure::recovers},
      {10, ProcessFailure::recovers},    {std::nullopt, ProcessFailure::recovers},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows::classify_process_failure(c.kind), c.expected) << c.kind.value_or(-1);
}

TEST(PumpUntil, AQuitEndsTheWaitAndStaysForTheProgramsLoop) {
  bool done = false;
  PostQuitMessage(7);
  // The flag stays false, so only the pending quit can end this wait, and the result tells the
  // caller that the work was not done.
  EXPECT_FALSE(windows::pump_until(done));
  MSG message;
  // Taking the quit off the queue proves it was left there with its exit code 7, and also clears
  // it so that the second wait below does not end at once.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 7u);

  // Without a quit, the loop runs until work it dispatches says it is done.
  static bool fired = false;
  // Without a window the system picks the timer's id, which is needed to kill it. The callback
  // runs only when a message loop dispatches the timer message, and as it cannot capture, the flag
  // is static.
  UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { fired = true; });
  EXPECT_TRUE(windows::pump_until(fired));
  KillTimer(nullptr, timer);
}

// The path decision on a real Windows file system: the known folder's rule, names reserved with
// CREATE_NEW, and numbers before the extension, for Chinese names too.
TEST(Downloads, ReservesAFreeNameAndNeverAnExistingFile) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::filesystem::path dir = std::filesystem::path(temp) / L"lumora-download-test";
  std::error_code error;
  // Clears what an interrupted run may have left, since stray files would shift the numbers; the
  // error argument keeps a failed removal from throwing.
  std::filesystem::remove_all(dir, error);
  std::filesystem::create_directories(dir);
  windows::WinDownloads platform;
  auto create = [&](const std::filesystem::path& p) { return platform.create_exclusive(p); };
  // These names are taken before the first request. With both paper.pdf and paper (1).pdf present,
  // asking for paper.pdf has to give paper (2).pdf.
  for (auto name : {L"paper.pdf", L"paper (1).pdf", L"notes", L".profile", L"试卷.docx"})
    std::ofstream(dir / name) << "kept";
  // The dot of .profile starts no extension, so the number goes at the end. Folders in the asked
  // name are dropped, leaving boot.ini, and the device name CON gets an underscore in front.
  struct Case {
    const char* asked;
    const wchar_t* given;
  } cases[] = {
      {"new.pdf", L"new.pdf"},         {"paper.pdf", L"paper (2).pdf"},
      {"notes", L"notes (1)"},         {".profile", L".profile (1)"},
      {"试卷.docx", L"试卷 (1).docx"}, {"..\\..\\boot.ini", L"boot.ini"},
      {"CON.txt", L"_CON.txt"},
  };
  for (const auto& c : cases) {
    auto path = reserve_unique_path(dir, c.asked, create);
    ASSERT_TRUE(path) << c.asked;
    EXPECT_EQ(*path, dir / c.given) << c.asked;
    EXPECT_TRUE(std::filesystem::exists(*path)) << "reserved, so no other download takes it";
  }
  {
    // Reading the content back shows that the existing file was not truncated by the attempts to
    // create it.
    std::ifstream kept(dir / L"paper.pdf");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
  }
  // The home folder itself is never where downloads go.
  EXPECT_EQ(download_folder(platform.home_folder(), platform.home_folder()),
            platform.home_folder() / "Downloads");
  // The data folder is named after the running program, so renaming the test executable breaks
  // this check.
  EXPECT_EQ(platform.data_folder().filename(), L"lumora_windows_tests.exe");
  std::filesystem::remove_all(dir, error);
}

}  // namespace
}  // namespace lumora::host
