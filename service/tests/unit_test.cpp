// Service internals: point rules, day boundaries, tokens, path resolution and search.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/file_paths.hpp"
#include "common/jwt.hpp"
#include "common/util.hpp"
#include "demo/seed.hpp"
#include "harness.hpp"
#include "store/catalogue.hpp"
#include "store/db.hpp"
#include "store/points.hpp"
#include "store/users.hpp"

namespace lumora::service {
namespace {

using testing::kNoonInShanghai;
using testing::make_temp_dir;

// Each row gives the balances before (browse, download, day of the last top-up), the level, today
// and the expected result. In the seventh row, 5900 + 200 = 6100 is cut to 30 × 200 = 6000, and
// 1490 + 50 = 1540 to 30 × 50 = 1500. The cap limits what a top-up may add and never takes points
// away, which is why 400 and 40 survive.
TEST(DailyTopup, FollowsTheLevelAndTheCap) {
  struct Case {
    Balances before;
    Level level;
    int64_t today;
    int64_t browse, download;
  } cases[] = {
      {{0, 0, 0}, kNormalLevel, 10, 5, 1},        // first day
      {{3, 1, 9}, kNormalLevel, 10, 8, 2},        // adds to what is left
      {{3, 1, 10}, kNormalLevel, 10, 3, 1},       // same day: nothing
      {{148, 30, 9}, kNormalLevel, 10, 150, 30},  // capped at 30 days of maximum
      {{400, 40, 9}, kNormalLevel, 10, 400, 40},  // above the cap: left alone
      {{0, 0, 9}, kVipLevel, 10, 200, 50},        // member maxima
      {{5900, 1490, 9}, kVipLevel, 10, 6000, 1500},
  };
  for (const Case& c : cases) {
    Balances after = apply_daily_topup(c.before, c.level, c.today);
    EXPECT_EQ(after.browse, c.browse);
    EXPECT_EQ(after.download, c.download);
    // The day moves to today even when the cap lets nothing be added, as in the row with 400
    // points, so that day's top-up counts as used.
    EXPECT_EQ(after.topup_day, std::max(c.before.topup_day, c.today));
  }
}

TEST(ShanghaiDay, TurnsAtMidnightUtcPlusEight) {
  // 2024-03-05T16:00:00Z is 2024-03-06 00:00 in Shanghai.
  const int64_t midnight = 1709654400;
  // Shanghai is 28800 seconds ahead of UTC, and 1709654400 + 28800 is an exact multiple of 86400,
  // so one second earlier is the previous day. Only differences are checked, so the test does not
  // depend on which day is numbered zero.
  EXPECT_EQ(shanghai_day(midnight) - shanghai_day(midnight - 1), 1);
  EXPECT_EQ(shanghai_day(midnight), shanghai_day(midnight + 86399));
  EXPECT_EQ(iso_time(midnight), "2024-03-06T00:00:00+08:00");
}

// Gives each test its own migrated database in a fresh directory, so users and balances never
// carry over from one test to the next.
class UserStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("lumora-unit");
    db_ = std::make_unique<Db>(dir_ / "t.db");
    db_->migrate();
  }
  void TearDown() override {
    // Destroy the database object before deleting the directory that holds its file.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<Db> db_;
};

TEST_F(UserStore, BalancesTopUpOncePerShanghaiDay) {
  Tx g(*db_);
  const int64_t day1 = 1709654400;  // Shanghai midnight
  int64_t uid = create_user(g, "openid-1", std::nullopt, "甲", day1);
  // Reading the balances also applies the day's top-up: a user who has consumed nothing yet shows
  // 5 and 1 on the first day.
  Balances b = current_balances(g, uid, day1 + 10);
  EXPECT_EQ(b.browse, 5);
  EXPECT_EQ(b.download, 1);
  EXPECT_TRUE(consume_points(g, uid, "download", 1, "", "", day1 + 20));
  // The day's single download point is already spent, so this must be refused, not driven below
  // zero.
  EXPECT_FALSE(consume_points(g, uid, "download", 1, "", "", day1 + 30));
  EXPECT_EQ(current_balances(g, uid, day1 + 86399).browse, 5);  // still the same day
  b = current_balances(g, uid, day1 + 86400);                   // next day
  // The 5 unspent browse points carry over and gain 5. Downloads go from 0 to 1.
  EXPECT_EQ(b.browse, 10);
  EXPECT_EQ(b.download, 1);
  // A member's next day uses the member maxima.
  g.run("UPDATE users SET vip_expire_at = ? WHERE id = ?", day1 + 10 * 86400, uid);
  // Membership runs to day 10, so it is in force on day 2: 10 + 200 = 210 and 1 + 50 = 51.
  b = current_balances(g, uid, day1 + 2 * 86400);
  EXPECT_EQ(b.browse, 210);
  EXPECT_EQ(b.download, 51);
}

TEST_F(UserStore, InvitationCodesAreSixDigitsAndUnique) {
  Locked g(*db_);
  std::set<std::string> codes;
  for (int i = 0; i < 200; ++i) {
    int64_t uid = create_user(g, std::string("o").append(std::to_string(i)), std::nullopt, "u", 1);
    std::string code = find_user(g, uid)->invite_code;
    // ASSERT ends the test at the first malformed code, while uniqueness is judged once at the
    // end: a repeated code would leave the set smaller than 200.
    ASSERT_EQ(code.size(), 6u);
    ASSERT_TRUE(std::all_of(code.begin(), code.end(), ::isdigit));
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 200u);
}

TEST(JwtTokens, AcceptOnlyIntactUnexpiredHs256) {
  Jwt jwt("0123456789abcdef0123456789abcdef");
  const int64_t now = 1700000000;
  std::string token = jwt.sign(42, now, 3600);
  EXPECT_EQ(jwt.verify(token, now), 42);
  EXPECT_EQ(jwt.verify(token, now + 3599), 42);
  // The expiry second itself is already too late: a token signed for 3600 seconds works up to now
  // + 3599.
  EXPECT_FALSE(jwt.verify(token, now + 3600));  // expired
  EXPECT_FALSE(Jwt("another-secret-another-secret").verify(token, now));
  std::string tampered = token;
  // Changes the third character of the payload and leaves the signature as it was, so the two no
  // longer match.
  tampered[tampered.find('.') + 3] ^= 1;
  EXPECT_FALSE(jwt.verify(tampered, now));
  nlohmann::json payload = {{"uid", 42}, {"exp", now + 100}};
  // The payload is well formed and unexpired, so the refusal has to come from the algorithm or the
  // empty signature.
  std::string none = base64url(R"({"alg":"none"})") + "." + base64url(payload.dump()) + ".";
  EXPECT_FALSE(jwt.verify(none, now));
  EXPECT_FALSE(jwt.verify("", now));
  EXPECT_FALSE(jwt.verify("a.b", now));
  EXPECT_FALSE(jwt.verify("a.b.c.d", now));
}

// The same bytes must have one spelling only: unused trailing bits set, or padding, is refused.
TEST(Base64Url, AcceptsOnlyTheCanonicalSpelling) {
  // Three characters carry 18 bits for 16 bits of data, so two are spare. E is 4 (000100) with
  // both clear; F, G and H differ from it only in those bits. TQ has four spare bits, and R, S and
  // T set some of them.
  EXPECT_EQ(base64url_decode("TWE"), "Ma");
  EXPECT_EQ(base64url_decode("TQ"), "M");
  EXPECT_EQ(base64url_decode(""), "");
  for (const char* sibling : {"TWF", "TWG", "TWH", "TR", "TS", "TT", "TWE=", "TQ==", "TQ="})
    EXPECT_FALSE(base64url_decode(sibling)) << sibling;
}

TEST(JwtTokens, EveryPartHasOneSpelling) {
  Jwt jwt("0123456789abcdef0123456789abcdef");
  const int64_t now = 1700000000;
  std::string token = jwt.sign(42, now, 3600);
  ASSERT_EQ(jwt.verify(token, now), 42);
  size_t a = token.find('.'), b = token.rfind('.');
  // A 32-byte signature leaves two unused bits in its last character.
  ASSERT_EQ(token.size() - b - 1, 43u);
  for (int low = 1; low < 4; ++low) {
    std::string sibling = token;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The last character of a valid signature has its two low bits clear, so its index is a
    // multiple of 4. Adding 1 to 3 changes only the spare bits and cannot run past the 64 letters.
    sibling.back() = alphabet[alphabet.find(token.back()) + static_cast<size_t>(low)];
    EXPECT_FALSE(jwt.verify(sibling, now)) << sibling.substr(b);
  }
  // These offsets put the "=" at the end of the header, the payload and the signature in turn.
  for (size_t end : {a, b, token.size()}) {
    std::string padded = token.substr(0, end) + "=" + token.substr(end);
    EXPECT_FALSE(jwt.verify(padded, now)) << end;
  }
}

// Samples sit on both sides of each limit: E0 A0 80 is U+0800, the first code point that needs
// three bytes, while E0 9F BF is an overlong U+07FF. The literal "a\xff" "b" is split because a
// hex escape would otherwise swallow the b as another digit.
TEST(Utf8, StrictAsRfc3629) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"初中数学", true},
      {"~", true},
      {"\xc2\x80", true},
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},  // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},  // U+E000, just above them
      {"\xef\xbf\xbf", true},
      {"\xf0\x90\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xc0\xae", false},         // overlong "."
      {"\xc1\xbf", false},
      {"\xe0\x80\xaf", false},
      {"\xe0\x9f\xbf", false},
      {"\xf0\x80\x80\xaf", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xed\xa0\x80", false},      // U+D800
      {"\xed\xbf\xbf", false},      // U+DFFF
      {"\xf4\x90\x80\x80", false},  // U+110000
      {"\xf5\x80\x80\x80", false},
      {"\xf8\x88\x80\x80\x80", false},
      {"\x80", false},
      {"\xe4\xb8", false},
      {"a\xff"
       "b",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << hex(c.bytes);
    // Every sample is far shorter than 100 bytes, so the length limit plays no part and only the
    // encoding decides.
    EXPECT_EQ(bad_text(c.bytes, 100), !c.valid) << hex(c.bytes);
  }
}

TEST(ResolveBelow, StaysInsideTheRoot) {
  auto root = make_temp_dir("lumora-files");
  std::filesystem::create_directories(root / "a");
  std::ofstream(root / "a" / "f.txt") << "x";
  // This file's path starts with the root's own path, so a check that compared bare string
  // prefixes would accept it. It really exists, so a missing file cannot explain the refusal.
  auto beside = root.parent_path() / (root.filename().string() + "-secret");
  std::ofstream(beside) << "s";
  std::filesystem::create_symlink("/etc/passwd", root / "a" / "link");
  EXPECT_TRUE(resolve_below(root, {"a", "f.txt"}));
  // Segments must be single plain names: separators inside one, empty ones, dots and an embedded
  // NUL are refused. The explicit length 3 keeps the NUL in the string. The last entry names a
  // directory, which is refused too.
  std::vector<std::vector<std::string>> bad = {{},
                                               {".."},
                                               {"a", "..", "..", "etc"},
                                               {"..", root.filename().string() + "-secret"},
                                               {"a/f.txt"},
                                               {"a\\f.txt"},
                                               {"", "etc", "passwd"},
                                               {"a", "link"},
                                               {"a", "."},
                                               {std::string("a\0b", 3)},
                                               {"a"}};
  for (const auto& segments : bad) EXPECT_FALSE(resolve_below(root, segments));
  std::filesystem::remove_all(root);
  std::filesystem::remove(beside);
}

TEST(PercentDecode, RejectsBrokenEscapes) {
  EXPECT_EQ(percent_decode("%E5%88%9D%20a+b"), "初 a+b");
  // A plus sign becomes a space only when the second argument is true; by default it stays a plus.
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("%zz"));
  EXPECT_EQ(percent_encode("期中 试卷(A).pdf"), "%E6%9C%9F%E4%B8%AD%20%E8%AF%95%E5%8D%B7(A).pdf");
}

// The n-gram search must agree with a plain scan for every kind of keyword.
TEST(CatalogueSearch, AgreesWithAPlainScan) {
  auto dir = make_temp_dir("lumora-catalogue");
  {
    // The inner block destroys the database and catalogue before the directory is removed below.
    Db db(dir / "c.db");
    db.migrate();
    // The rows alone: searching never reads the documents behind them.
    seed_demo_catalogue(db, {}, 600, true, kNoonInShanghai);
    Catalogue cat;
    {
      // The lock is needed only while loading; the searches below run on the loaded catalogue
      // after it is released.
      Locked locked(db);
      cat.load(locked, dir / "files");
    }
    ASSERT_EQ(cat.papers().size(), 600u);
    for (std::string keyword : {"数", "数学", "期中考试", "UNIT", "unit 3", "学年北京", "（", "x",
                                "不存在的词", "2020-2021学年", ".PDF"}) {
      // The folder is tried empty, plain, with outer slashes and with backslashes. The scan uses
      // the normalised form, while list() gets the raw spelling and must reach the same result.
      for (std::string folder : {"", "初中全科", "/初中全科/英语/", "初中全科\\数学\\七年级"}) {
        std::string needle = ascii_lower(keyword);
        std::string prefix = Catalogue::normalise_path(folder);
        size_t expected = 0;
        for (const Paper& p : cat.papers()) {
          const std::string& path = cat.folders()[p.folder].path;
          // The added slash keeps out a sibling folder whose name merely begins with the same
          // characters.
          bool below = prefix.empty() || path == prefix || path.rfind(prefix + "/", 0) == 0;
          if (below && p.lower_name.find(needle) != std::string::npos) ++expected;
        }
        // The limit of 1000 exceeds the 600 papers, so one page holds every match and its row
        // count must equal the total.
        auto page = cat.list(folder, keyword, 0, 1000);
        EXPECT_EQ(page.total, expected) << keyword << " in " << folder;
        EXPECT_EQ(page.rows.size(), expected);
      }
    }
    // The folder row is listed, but never among the board's papers, however many it shows.
    auto folder_rows = [](const std::vector<const Paper*>& rows) {
      return std::count_if(rows.begin(), rows.end(),
                           [](const Paper* p) { return p->style == "folder"; });
    };
    EXPECT_EQ(folder_rows(cat.list("", "", 0, 1000).rows), 1);
    for (size_t f : cat.categories()) EXPECT_EQ(folder_rows(cat.newest_below(f, 1000)), 0);
    auto first = cat.list("", "", 0, 5), second = cat.list("", "", 5, 5);
    ASSERT_EQ(second.rows.size(), 5u);
    // Papers come newest first, so the last of page one is no older than the first of page two.
    // Equal times are allowed.
    EXPECT_GE(first.rows.back()->create_time, second.rows.front()->create_time);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumora::service
