/*
 * Tests how the host chooses a download folder, cleans a suggested file name, reserves a free path
 * and keeps a list of saved downloads. The naming tests need no disk, because a pretend folder
 * answers the exclusive-create calls; the registry tests write real files in a temporary
 * directory. In the registry, a page's announcement (`expect`) and the web view's report
 * (`started`, then `finished`) meet on their URL, and whichever call completes the pair returns
 * the outcome. Saved outcomes can then be looked up, forgotten, or read back from a JSON file.
 */
#include "core/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace lumora::host {
namespace {

namespace fs = std::filesystem;

// A named folder equal to home counts as none. `/home/ann/` and `/home/ann/./` differ from `home`
// as text, so the comparison has to see past a trailing slash or dot.
TEST(DownloadFolder, TheNamedFolderUnlessNoneOrHome) {
  const fs::path home = "/home/ann";
  struct Case {
    std::optional<fs::path> named;
    fs::path expected;
  } cases[] = {
      {fs::path("/home/ann/下载"), "/home/ann/下载"},
      {std::nullopt, "/home/ann/Downloads"},
      {fs::path(""), "/home/ann/Downloads"},
      {fs::path("/home/ann"), "/home/ann/Downloads"},
      {fs::path("/home/ann/"), "/home/ann/Downloads"},
      {fs::path("/home/ann/./"), "/home/ann/Downloads"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_folder(c.named, home), c.expected) << (c.named ? *c.named : "none");
}

// Slash and backslash both separate components. A refused character becomes one underscore, so the
// three in `a:b?c*.pdf` give `a_b_c_.pdf`. Trailing dots and spaces are cut, and a name with
// nothing left becomes `download`. A device name gets its underscore when the whole stem matches,
// in either case: `com3` does, `CONSOLE` does not.
TEST(SafeFileName, KeepsTheLastComponentAndNothingAFileSystemRefuses) {
  struct Case {
    std::string_view suggested, expected;
  } cases[] = {
      {"期中试卷.pdf", "期中试卷.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"..", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"a:b?c*.pdf", "a_b_c_.pdf"},
      {"line\nbreak.pdf", "line_break.pdf"},
      {"name. . ", "name"},
      {"CON.txt", "_CON.txt"},
      {"com3", "_com3"},
      {"CONSOLE.txt", "CONSOLE.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.suggested;
}

// Names taken in a pretend folder; `fail_at` makes creating that name fail outright.
struct Folder {
  std::set<std::string> taken;
  std::string fail_at;
  // The callback captures `this`, so the Folder must outlive it, and a later change to `fail_at`
  // affects a callback already handed out.
  CreateExclusive create() {
    return [this](const fs::path& p) {
      std::string name = path_utf8(p.filename());
      if (name == fail_at) return CreateResult::failed;
      // `insert` tests and claims the name in one step, as exclusive creation on a disk does.
      return taken.insert(name).second ? CreateResult::created : CreateResult::exists;
    };
  }
};

TEST(ReserveUniquePath, NumbersBeforeTheExtensionAndNeverReusesAName) {
  Folder folder{{"卷.pdf", "卷 (1).pdf", ".profile", "README"}, {}};
  auto create = folder.create();
  // Both the plain name and number 1 are taken, so the result is 2. The call also claims that
  // name, which is why the same call below gets 3.
  EXPECT_EQ(reserve_unique_path("/d", "卷.pdf", create), utf8_path("/d/卷 (2).pdf"));
  EXPECT_EQ(reserve_unique_path("/d", "卷.pdf", create), utf8_path("/d/卷 (3).pdf"));
  // The leading dot belongs to the stem and starts no extension, so the number goes at the end.
  EXPECT_EQ(reserve_unique_path("/d", ".profile", create), fs::path("/d/.profile (1)"));
  EXPECT_EQ(reserve_unique_path("/d", "README", create), fs::path("/d/README (1)"));
  EXPECT_EQ(reserve_unique_path("/d", "new.tar.gz", create), fs::path("/d/new.tar.gz"));
  EXPECT_EQ(reserve_unique_path("/d", "../x.pdf", create), fs::path("/d/x.pdf"));
  // `failed` ends the search at once; going on to `y (1).pdf` would succeed here and break the
  // test.
  folder.fail_at = "y.pdf";
  EXPECT_EQ(reserve_unique_path("/d", "y.pdf", create), std::nullopt);
}

TEST(EntryName, PlainShortNamesOnly) {
  EXPECT_TRUE(is_entry_name("d-1734000000-a1b2_c"));
  for (std::string_view bad : {"", "../x", "a b", "a\"b", "/tmp/x.pdf", "é"})
    EXPECT_FALSE(is_entry_name(bad)) << bad;
  EXPECT_FALSE(is_entry_name(std::string(65, 'a')));
}

class RegistryTest : public testing::Test {
 public:
  // gtest builds the fixture while its test is current, so `current_test_info()` is set by the
  // time this initialiser runs.
  fs::path dir =
      fs::temp_directory_path() /
      ("lumora-downloads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file(const std::string& name, std::string_view bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the path is handed on.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

TEST_F(RegistryTest, MatchesThePagesEntryWhicheverEndComesFirst) {
  DownloadRegistry registry;
  // Announced first, then saved.
  EXPECT_EQ(registry.expect("a", "blob:x/1", 100), std::nullopt);
  registry.started(1, "blob:x/1", file("a.pdf", "12345"));
  // Nobody passes a size in: the 5 comes from the file's five bytes.
  auto a = registry.finished(1, true, "", 200);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->entry, "a");
  EXPECT_TRUE(a->saved);
  EXPECT_EQ(a->size, 5);
  // Saved first, then announced.
  registry.started(2, "blob:x/2", file("b.pdf", "1"));
  EXPECT_EQ(registry.finished(2, true, "", 300), std::nullopt);
  auto b = registry.expect("b", "blob:x/2", 301);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->entry, "b");
  EXPECT_EQ(b->path, dir / "b.pdf");
  // A download nobody announced, or an unknown id, claims no entry.
  EXPECT_EQ(registry.finished(99, true, "", 400), std::nullopt);
  ASSERT_EQ(registry.saved().size(), 2u);
  EXPECT_EQ(registry.saved()[0].entry, "b");
  // The time is 301, from the `expect` that completed the pair, not 300 from `finished`.
  EXPECT_EQ(registry.saved()[0].time, 301);
  EXPECT_EQ(registry.find("c"), std::nullopt);
}

TEST_F(RegistryTest, AFailedDownloadIsNotOpenableAndLeavesNoEmptyFile) {
  DownloadRegistry registry;
  registry.expect("a", "blob:x/1", 1);
  // An empty file like the one a reserved name leaves behind; the failure has to remove it.
  registry.started(1, "blob:x/1", file("a.pdf", ""));
  auto outcome = registry.finished(1, false, "network gone", 2);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->saved);
  EXPECT_EQ(outcome_event(*outcome)["state"], "failed");
  EXPECT_EQ(outcome_event(*outcome)["reason"], "network gone");
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));
  EXPECT_EQ(registry.find("a"), std::nullopt);
}

TEST_F(RegistryTest, KeepsTheNewestUpToItsCapacityAcrossARestart) {
  {
    // With room for 3, the fourth download pushes out `e1`; forgetting `e3` then leaves `e4` and
    // `e2`, newest first.
    DownloadRegistry registry(3);
    // `data` does not exist yet, so the registry must create it in order to store the list.
    registry.load(dir / "data" / "downloads.json");
    for (int i = 1; i <= 4; ++i) {
      std::string n = std::to_string(i);
      registry.expect("e" + n, "blob:" + n, i);
      registry.started(i, "blob:" + n, file(n + ".pdf", n));
      registry.finished(i, true, "", i);
    }
    EXPECT_TRUE(registry.forget("e3"));
    EXPECT_FALSE(registry.forget("e3"));
  }
  DownloadRegistry reloaded(3);
  reloaded.load(dir / "data" / "downloads.json");
  auto saved = reloaded.saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].entry, "e4");
  EXPECT_EQ(saved[1].entry, "e2");
  EXPECT_EQ(saved[0].path, dir / "4.pdf");
  EXPECT_EQ(reloaded.find("e1"), std::nullopt) << "the oldest was dropped";
}

TEST_F(RegistryTest, AnUnreadableListIsAnEmptyOne) {
  // The third text is well-formed JSON, but its entry `../x` is a name `is_entry_name` rejects, so
  // parsing alone does not get a record into the list.
  for (std::string_view text :
       {"", "{}", "[{\"entry\":\"../x\",\"path\":\"/etc/passwd\"}]", "[1,"}) {
    file("downloads.json", text);
    DownloadRegistry registry;
    registry.load(dir / "downloads.json");
    EXPECT_TRUE(registry.saved().empty()) << text;
  }
}

TEST(SavedEvent, NamesTheFileAndItsFolder) {
  DownloadOutcome outcome{"a", true, utf8_path("/home/ann/下载/卷 (1).pdf"), 42, ""};
  auto event = outcome_event(outcome);
  EXPECT_EQ(event["state"], "saved");
  EXPECT_EQ(event["name"], "卷 (1).pdf");
  EXPECT_EQ(event["folder"], "下载");
  EXPECT_EQ(event["size"], 42);
}

}  // namespace
}  // namespace lumora::host
