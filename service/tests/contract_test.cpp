// The service's contract, against one real lumora-service shared by the whole suite.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "common/util.hpp"
#include "harness.hpp"
#include "postgres_cluster.hpp"
#include "store/db.hpp"

namespace lumora::service::testing {
namespace {

// Valid only between SharedService's SetUp and TearDown, so nothing may call api() during static
// initialisation. Every test talks to this one process and its data, which is why tests sign in
// fresh random users and compare balances per user rather than expect an empty database.
ServiceProcess* g_service = nullptr;
std::filesystem::path g_dir;
// The service's PostgreSQL database; empty when it runs on SQLite.
std::string g_database;

// Starts one service before the first test and ends it after the last. Tests that change shared
// rows, such as packages, have to put them back themselves, because nothing is reset between
// tests.
class SharedService : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = make_temp_dir("lumora-contract");
    // This extra origin is relied on twice later: the CORS test expects it to be allowed, and the
    // WeChat confirmation page must name it among the origins it posts its result to.
    std::vector<std::string> args = {"--allow-origin", "http://127.0.0.1:18788"};
    if (testing_on_postgres()) {
      // A fresh database keeps the exact totals checked below, such as 2000 papers and 4 packages,
      // free of rows from an earlier run.
      g_database = PostgresCluster::shared().fresh_database();
      args.insert(args.end(), {"--database", g_database});
    }
    g_service = new ServiceProcess(g_dir, args);
  }
  void TearDown() override {
    // The process object goes first, because the service keeps its files in the directory that is
    // removed next.
    delete g_service;
    std::filesystem::remove_all(g_dir);
  }
};
// Initialising this constant registers the environment before the tests are run. GoogleTest takes
// ownership of the object and deletes it, so it must not be deleted here as well.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SharedService);

// Builds a client on each call from the running service's port. Some of the threaded tests use
// this to give each thread a client of its own.
Api api() { return Api(g_service->port()); }

// Static URL exactly as the client builds it: encoded path segments, then the encoded name.
std::string static_path(const std::string& folder, const std::string& name) {
  // Segments are encoded one at a time so that the slashes between folders stay separators while
  // special characters inside a name are escaped. Folder "a/b" with name "c" gives
  // "/static/a/b/c".
  std::string out = "/static";
  for (const auto& seg : split(folder, '/')) out.append("/").append(url_encode(seg));
  return out.append("/").append(url_encode(name));
}

bool is_chinese_message(const Reply& r) {
  std::string msg = r.msg();
  // In UTF-8 each byte of a Chinese character has its top bit set, so a single such byte is taken
  // as the sign of a translated message. An empty message fails, and so does one that carries the
  // database's own wording through to the user.
  return !msg.empty() && std::any_of(msg.begin(), msg.end(), [](char c) { return c & 0x80; }) &&
         msg.find("SQL") == std::string::npos && msg.find("sqlite") == std::string::npos;
}

// --- authentication ---------------------------------------------------------------------

TEST(Authentication, EveryProtectedEndpointRefusesBadTokens) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  // A payload that stays valid for an hour of the service's time. The bad tokens below reuse or
  // vary it so that they fail for different reasons: past expiry, no signature, another key, an
  // altered signature or an unknown user.
  json claims = {{"uid", s.user["id"]}, {"sub", "1"}, {"exp", a.clock_now() + 3600}};
  std::string expired =
      forge_token({{"alg", "HS256"}, {"typ", "JWT"}},
                  {{"uid", s.user["id"]}, {"exp", a.clock_now() - 1}}, kTestSecret);
  // An unsigned token: a header that declares no algorithm, the good claims, and nothing after the
  // last dot where the signature belongs.
  std::string none =
      base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims.dump()) + ".";
  std::string wrong_key = forge_token({{"alg", "HS256"}}, claims, "some-other-secret-1234567890");
  // Correctly signed, for a user that does not exist.
  std::string ghost = forge_token(
      {{"alg", "HS256"}, {"typ", "JWT"}},
      {{"uid", 987654321}, {"sub", "987654321"}, {"exp", a.clock_now() + 3600}}, kTestSecret);
  std::string tampered = s.token;
  // The fifth character from the end lies inside the signature, which is 43 characters long for
  // HS256. The very last character would be a poor choice, since two of its bits are unused in
  // base64url and a change there might decode to the same bytes. Swapping to B when the character
  // is already A makes sure that something changes.
  tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
  ASSERT_EQ(a.get("/api/user/profile", forge_token({{"alg", "HS256"}}, claims, kTestSecret)).code(),
            0)
      << "a correctly forged token must pass, or the cases below prove nothing";

  // Paper 1 and the all-zero order number serve only to fill the paths, and the POST requests
  // carry an empty object. Since 401 is expected everywhere, the token has to be judged before the
  // order is looked up or the body is checked, or some rows would answer 404 or a validation error
  // instead.
  struct Endpoint {
    const char* method;
    const char* path;
  } endpoints[] = {
      {"POST", "/api/auth/refresh"},
      {"GET", "/api/user/profile"},
      {"GET", "/api/user/qrcodes"},
      {"POST", "/api/auth/profile/update"},
      {"POST", "/api/invite/apply"},
      {"GET", "/api/vip/status"},
      {"POST", "/api/vip/check-permission"},
      {"GET", "/api/vip/usage-stats"},
      {"POST", "/api/vip/increment-usage"},
      {"GET", "/api/point/info"},
      {"GET", "/api/point/rules/max"},
      {"POST", "/api/point/consume"},
      {"GET", "/api/paper/list"},
      {"GET", "/api/paper/1/download"},
      {"POST", "/api/paper/1/increment-click"},
      {"GET", "/api/folder/tree"},
      {"GET", "/api/card/dashboard"},
      {"GET", "/api/categories"},
      {"GET", "/api/dict/by-type?type=ExamBoard"},
      {"POST", "/api/orders"},
      {"GET", "/api/orders/user"},
      {"GET", "/api/orders/stats"},
      {"GET", "/api/orders/LM00000000000000000000"},
      {"POST", "/api/orders/LM00000000000000000000/cancel"},
      {"POST", "/api/orders/LM00000000000000000000/payment"},
      {"POST", "/api/payments/alipay/LM00000000000000000000"},
      {"POST", "/api/packages/"},
  };
  for (const auto& e : endpoints) {
    // Seven tokens against 27 endpoints make 189 requests. The empty string stands for a request
    // without a token.
    for (const std::string& token :
         {std::string(), std::string("not-a-token"), expired, none, wrong_key, tampered, ghost}) {
      Reply r = std::string(e.method) == "GET" ? a.get(e.path, token)
                                               : a.post(e.path, json::object(), token);
      // Here the HTTP status and the code in the body agree. Refusals of bad input are different:
      // they may arrive with status 200 and only a non-zero code, as the test of malformed bodies
      // at the end shows.
      EXPECT_EQ(r.status, 401) << e.method << " " << e.path << " token=" << token;
      EXPECT_EQ(r.code(), 401) << e.path;
      EXPECT_TRUE(is_chinese_message(r)) << e.path;
    }
  }
}

// --- session -------------------------------------------------------------------------------

TEST(Session, TheProfileHoldsTheClientsFields) {
  auto a = api();
  auto s = a.sign_in(random_openid(), "小红");
  Reply profile = a.get("/api/user/profile", s.token);
  ASSERT_EQ(profile.code(), 0);
  for (const char* field :
       {"id", "nickname", "avatar", "phone", "created_at", "invite_code", "friend_invite_id"})
    EXPECT_TRUE(profile.data().contains(field)) << field;
  EXPECT_EQ(profile.data()["nickname"], "小红");
  // The avatar comes back as an absolute URL on this service. Cutting off as many characters as
  // the origin has leaves the path, which must be served without a token because an image element
  // sends none.
  EXPECT_EQ(
      a.get(profile.data()["avatar"].get<std::string>().substr(g_service->origin().size())).status,
      200);
}

TEST(Session, ARefreshIssuesAWorkingToken) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  // Only the new token is tried. Whether the old one goes on working after a refresh is not part
  // of what this test fixes.
  Reply refreshed = a.post("/api/auth/refresh", json::object(), s.token);
  ASSERT_EQ(refreshed.code(), 0);
  EXPECT_EQ(a.get("/api/user/profile", refreshed.data()["token"]).code(), 0);
}

TEST(Session, QrCodesArePngsThatStayTheSame) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  Reply qr = a.get("/api/user/qrcodes", s.token);
  ASSERT_EQ(qr.code(), 0);
  for (const char* kind : {"qrcode_browse", "qrcode_download"}) {
    std::string b64 = qr.data()[kind];
    // Searching backwards from position 0 can match only at the very start, so rfind with 0 is a
    // starts-with test: 0 for a match, npos otherwise. The same idiom recurs below. Here it shows
    // that the value is bare base64, without a data URL prefix.
    EXPECT_EQ(b64.rfind("data:", 0), std::string::npos);
    EXPECT_EQ(b64.rfind("iVBORw0KGgo", 0), 0u) << "base64 of a PNG signature";
  }
  EXPECT_EQ(qr.data()["qrcode_browse"], a.get("/api/user/qrcodes", s.token).data()["qrcode_browse"])
      << "a user's QR code stays the same";
}

TEST(Session, TheProfileTakesANicknameAndRefusesEverythingElse) {
  auto a = api();
  auto s = a.sign_in(random_openid(), "小红");
  Reply updated = a.post("/api/auth/profile/update", {{"nickname", "新名字"}}, s.token);
  ASSERT_EQ(updated.code(), 0);
  EXPECT_EQ(updated.data()["nickname"], "新名字");
  // The bodies break different rules: a nickname of 30 characters where 20 are allowed, a script
  // URL as avatar, a phone number, which this call does not change, no field at all, and a number
  // as nickname. The profile read after the loop shows that none of them altered the name set
  // before.
  for (const json& bad :
       {json{{"nickname", std::string(30, 'x')}}, json{{"avatar", "javascript:alert(1)"}},
        json{{"phone", "13800000000"}}, json::object(), json{{"nickname", 5.5}}}) {
    Reply r = a.post("/api/auth/profile/update", bad, s.token);
    EXPECT_NE(r.code(), 0) << bad;
    EXPECT_TRUE(is_chinese_message(r));
  }
  EXPECT_NE(a.post_raw("/api/auth/profile/update", "{not json", s.token).code(), 0);
  EXPECT_EQ(a.get("/api/user/profile", s.token).data()["nickname"], "新名字");
}

TEST(Session, SmsCodeSignIn) {
  auto a = api();
  // Eight random digits after the prefix give an eleven-digit number. Being random, it is unlikely
  // to meet another test's resend limit, which the second request below runs into on purpose.
  std::string phone = "139" + random_digits(8);
  EXPECT_NE(a.post("/api/auth/sms", {{"phone", "12345"}}).code(), 0);
  ASSERT_EQ(a.post("/api/auth/sms", {{"phone", phone}}).code(), 0);
  EXPECT_EQ(a.post("/api/auth/sms", {{"phone", phone}}).code(), 429) << "resend too soon";
  std::smatch m;
  // The inbox page takes the place of a real phone: the code is read from its markup, so a change
  // to that element's class breaks this test.
  std::string inbox = a.get("/sms/inbox?phone=" + phone).raw;
  ASSERT_TRUE(std::regex_search(inbox, m, std::regex("class=\"code\">([0-9]{6})<")));
  std::string code = m[1];
  // Picks a code that is sure to be wrong, even when the real one happens to be 000000. The wrong
  // try comes before the right one, which also shows that one mistake does not use the code up.
  std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_NE(a.post("/api/auth/login", {{"phone", phone}, {"code", wrong}}).code(), 0);
  Reply ok = a.post("/api/auth/login", {{"phone", phone}, {"code", code}});
  ASSERT_EQ(ok.code(), 0);
  EXPECT_EQ(ok.data()["user"]["phone"], phone);
  EXPECT_TRUE(ok.data()["IsNewUser"].get<bool>());
  EXPECT_NE(a.post("/api/auth/login", {{"phone", phone}, {"code", code}}).code(), 0)
      << "a code signs in once";
}

// --- WeChat sign-in ------------------------------------------------------------------------

TEST(WechatSignIn, AQrSessionWaitsAndOpensThePhonePage) {
  auto a = api();
  Reply qr = a.get("/api/auth/wechat/qrcode");
  ASSERT_EQ(qr.code(), 0);
  // The state is the key of the whole session: the waiting client polls with it, and the link in
  // the QR code carries it to the phone's page.
  std::string state = qr.data()["state"], url = qr.data()["qr_code_url"];
  EXPECT_EQ(url, g_service->origin() + "/wechat/connect?state=" + state);
  // Polling and opening the phone's page do not advance the session. It takes a post to the scan
  // or confirm form to do that.
  EXPECT_EQ(a.get("/api/auth/wechat/status?state=" + state).data()["status"], "waiting");
  std::string page = a.get(url.substr(g_service->origin().size())).raw;
  for (const char* text : {"微信身份", "模拟扫码", "确认登录", "/wechat/connect/scan",
                           "/wechat/connect/confirm", "data:image/png;base64,"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
}

TEST(WechatSignIn, ScanningAndConfirmingSignsANewUserUpOnce) {
  auto a = api();
  std::string state = a.get("/api/auth/wechat/qrcode").data()["state"];
  // A 303 makes the browser follow with a GET, so reloading the page it lands on does not send the
  // scan again.
  EXPECT_EQ(a.form("/wechat/connect/scan", {{"state", state}}).status, 303);
  EXPECT_EQ(a.get("/api/auth/wechat/status?state=" + state).data()["status"], "scanned");
  std::string openid = random_openid();
  // This nickname would close the page's script element if it were written out raw. It must
  // therefore be escaped in the page, while the profile read further down has to return it
  // character for character: escaping belongs to the output, not to what is stored.
  Reply done = a.form("/wechat/connect/confirm",
                      {{"state", state}, {"openid", openid}, {"nickname", "</script><b>"}});
  EXPECT_NE(done.raw.find("登录成功，可以关闭此窗口"), std::string::npos);
  EXPECT_NE(done.raw.find("WECHAT_LOGIN_SUCCESS"), std::string::npos);
  EXPECT_EQ(done.raw.find("</script><b>"), std::string::npos) << "nickname escaped in the page";
  EXPECT_EQ(done.raw.find("\"*\""), std::string::npos) << "never posted to any origin";
  // The page hands the sign-in result to the window that opened it and must name the origins that
  // may receive it. These two are an app origin and the one added with --allow-origin in SetUp.
  EXPECT_NE(done.raw.find("lumora://localhost"), std::string::npos);
  EXPECT_NE(done.raw.find("http://127.0.0.1:18788"), std::string::npos);

  Reply status = a.get("/api/auth/wechat/status?state=" + state);
  ASSERT_EQ(status.data()["status"], "confirmed");
  EXPECT_TRUE(status.data()["IsNewUser"].get<bool>());
  // The status call itself delivers the user and a token once the session is confirmed, so the
  // polling client needs no further request to be signed in.
  std::string invite = status.data()["user"]["invite_code"];
  EXPECT_TRUE(std::regex_match(invite, std::regex("[0-9]{6}")));
  EXPECT_EQ(a.get("/api/user/profile", status.data()["token"]).data()["nickname"], "</script><b>");
  EXPECT_NE(a.form("/wechat/connect/confirm", {{"state", state}, {"openid", openid}}).status, 200)
      << "a session confirms once";
}

TEST(WechatSignIn, TheSameIdentitySignsInAgainAsTheSameUser) {
  auto a = api();
  std::string openid = random_openid();
  // Signing in twice with one openid must find the row that the first sign-in made. The equal
  // invitation code confirms this, since a code is drawn only when a user is created.
  auto first = a.sign_in(openid);
  ASSERT_TRUE(first.is_new);
  auto again = a.sign_in(openid);
  EXPECT_FALSE(again.is_new);
  EXPECT_EQ(again.user["id"], first.user["id"]);
  EXPECT_EQ(again.user["invite_code"], first.user["invite_code"]);
}

TEST(WechatSignIn, UnknownStatesAndBadInput) {
  auto a = api();
  // A state the service does not know is reported as expired, whatever it looks like, so a client
  // with an old or garbled one simply asks for a new QR code. Leaving the parameter out altogether
  // is an error instead.
  for (const char* state : {"0123456789abcdef0123456789abcdef", "nope", "' OR '1'='1"})
    EXPECT_EQ(
        a.get(std::string("/api/auth/wechat/status?state=") + url_encode(state)).data()["status"],
        "expired");
  EXPECT_NE(a.get("/api/auth/wechat/status").code(), 0);
  EXPECT_EQ(a.get("/wechat/connect?state=unknown").status, 410);
  std::string state = a.get("/api/auth/wechat/qrcode").data()["state"];
  // Empty, spaced, quoted and slashed identities are refused with 400 before the session is
  // touched. The status read after the loop is still "waiting", so the same QR code can be
  // confirmed with a proper identity.
  for (const char* openid : {"", "has space", "' OR 1=1 --", "a/b"})
    EXPECT_EQ(a.form("/wechat/connect/confirm", {{"state", state}, {"openid", openid}}).status, 400)
        << openid;
  EXPECT_EQ(a.get("/api/auth/wechat/status?state=" + state).data()["status"], "waiting");
}

TEST(WechatSignIn, CodeLoginAnswers200AndAppliesTheInvitation) {
  auto a = api();
  auto inviter = a.sign_in(random_openid());
  std::string state = a.get("/api/auth/wechat/qrcode").data()["state"];
  Reply page = a.form("/wechat/connect/confirm", {{"state", state}, {"openid", random_openid()}});
  std::smatch m;
  // The confirmation page carries a code of 32 hexadecimal digits in its script. The client trades
  // it, together with the state, for a token.
  ASSERT_TRUE(std::regex_search(page.raw, m, std::regex("\"code\":\"([0-9a-f]{32})\"")));
  std::string code = m[1];
  // A wrong code with the right state must not use up the session, because the real code is still
  // expected to work in the next call.
  EXPECT_NE(a.post("/api/auth/wechat/login",
                   {{"code", "bad"}, {"state", state}, {"friend_invite_id", ""}})
                .code(),
            200);
  Reply ok =
      a.post("/api/auth/wechat/login",
             {{"code", code}, {"state", state}, {"friend_invite_id", inviter.user["invite_code"]}});
  // Success is code 200 on this endpoint, while the profile call below reports it as 0. IsNewUser
  // also sits beside data here, whereas the SMS sign-in puts it inside data. Clients depend on
  // both differences.
  ASSERT_EQ(ok.code(), 200);
  EXPECT_TRUE(ok.body["IsNewUser"].get<bool>());
  EXPECT_EQ(ok.data()["user"]["friend_invite_id"], inviter.user["invite_code"]);
  EXPECT_EQ(a.get("/api/user/profile", ok.data()["token"]).code(), 0);
  EXPECT_NE(
      a.post("/api/auth/wechat/login", {{"code", code}, {"state", state}, {"friend_invite_id", ""}})
          .code(),
      200)
      << "a code is used once";
}

// --- invitations ---------------------------------------------------------------------------

TEST(Invitation, BindsOnceCreditsTheInviterAndRefusesBadCodes) {
  auto a = api();
  auto inviter = a.sign_in(random_openid());
  // The underscore is needed because friend is a C++ keyword.
  auto friend_ = a.sign_in(random_openid());
  std::string code = inviter.user["invite_code"];
  // The inviter's balance is read first so that the credit can be checked as a difference,
  // whatever the inviter held before.
  Reply before = a.get("/api/point/info", inviter.token);

  // Surrounding spaces are allowed, but " 12 456" still has one in the middle after trimming.
  // "000000" has the right form, yet codes start at 100000, so nobody owns it. The friend's own
  // code is valid for others but not for the friend, and the array covers a value of the wrong
  // type.
  for (const json& bad : {json("12345"), json("1234567"), json("abcdef"), json(""), json(" 12 456"),
                          json("000000"), json(friend_.user["invite_code"]), json::array()}) {
    Reply r = a.post("/api/invite/apply", {{"invite_code", bad}}, friend_.token);
    EXPECT_NE(r.code(), 0) << bad;
    EXPECT_TRUE(is_chinese_message(r)) << bad;
  }
  // Spaces around a pasted code are accepted, and the profile then holds the code without them.
  Reply ok = a.post("/api/invite/apply", {{"invite_code", " " + code + " "}}, friend_.token);
  ASSERT_EQ(ok.code(), 0) << ok.msg();
  EXPECT_EQ(ok.data()["friend_invite_id"], code);
  EXPECT_EQ(ok.data()["id"], friend_.user["id"]);
  Reply after = a.get("/api/point/info", inviter.token);
  // The amounts are kSharerPreviewPoints and kSharerDownloadPoints: two browse points and one
  // download point for each friend who binds the code.
  EXPECT_EQ(after.data()["browse_points"].get<int>(),
            before.data()["browse_points"].get<int>() + 2);
  EXPECT_EQ(after.data()["download_points"].get<int>(),
            before.data()["download_points"].get<int>() + 1);

  auto third = a.sign_in(random_openid());
  Reply again =
      a.post("/api/invite/apply", {{"invite_code", third.user["invite_code"]}}, friend_.token);
  EXPECT_NE(again.code(), 0) << "at most once per user";
  EXPECT_EQ(a.get("/api/user/profile", friend_.token).data()["friend_invite_id"], code);
  // Five is just the normal daily allowance, so the refused second binding credited nothing to the
  // third user.
  EXPECT_EQ(a.get("/api/point/info", third.token).data()["browse_points"], 5);
}

// --- membership and points -----------------------------------------------------------------

TEST(Points, TheRulesGiveEachLevelsMaxima) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  Reply rules = a.get("/api/point/rules/max", s.token);
  ASSERT_EQ(rules.code(), 0);
  // These figures mirror kNormalLevel, kVipLevel and the two sharer constants in store/users.hpp,
  // so changing one there means changing it here. The sharer's total is the sum of its parts, 2 +
  // 1 = 3.
  EXPECT_EQ(rules.data()["normal"], json({{"view_max", 5}, {"download_max", 1}}));
  EXPECT_EQ(rules.data()["vip"], json({{"view_max", 200}, {"download_max", 50}}));
  EXPECT_EQ(rules.data()["share"]["sharer"],
            json({{"total_points", 3}, {"preview_points", 2}, {"download_points", 1}}));
}

TEST(Points, ANewUserStartsWithTheNormalDailyPoints) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  Reply status = a.get("/api/vip/status", s.token);
  ASSERT_EQ(status.code(), 0);
  EXPECT_EQ(status.data()["is_vip"], false);
  EXPECT_TRUE(status.data()["vip_expire_time"].is_null());
  // In this answer the count is what is left to use, so a new user has 5, the same as
  // browse_points. In usage-stats a field of the same name counts uses and goes up from 0. The two
  // must not be confused.
  EXPECT_EQ(status.data()["daily_view_count"], 5);
  EXPECT_EQ(status.data()["daily_download_count"], 1);
  EXPECT_EQ(status.data()["daily_view_limit"], 5);
  EXPECT_EQ(status.data()["daily_download_limit"], 1);
  EXPECT_EQ(a.get("/api/point/info", s.token).data(),
            json({{"browse_points", 5}, {"download_points", 1}}));
}

TEST(Points, ChargesCountDownUntilNoneAreLeft) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  for (int i = 0; i < 5; ++i) {
    Reply r = a.post("/api/point/consume",
                     {{"point_type", "browse"},
                      {"points", 1},
                      {"description", "预览试卷"},
                      {"related_id", "12"}},
                     s.token);
    ASSERT_EQ(r.code(), 0) << i;
    // Each charge answers with the balance after it: 4 for the first, when i is 0, down to 0 for
    // the fifth.
    EXPECT_EQ(r.data()["browse_points"], 4 - i);
  }
  Reply none = a.post("/api/point/consume", {{"point_type", "browse"}}, s.token);
  EXPECT_NE(none.code(), 0);
  EXPECT_EQ(none.msg(), "点数不足");
  EXPECT_EQ(a.get("/api/vip/status", s.token).data()["daily_view_count"], 0);
  // Browse and download points are separate balances: with none of the first left, viewing is
  // refused while downloading is still allowed.
  EXPECT_EQ(a.post("/api/vip/check-permission", {{"action", "view"}}, s.token).data()["allowed"],
            false);
  EXPECT_EQ(
      a.post("/api/vip/check-permission", {{"action", "download"}}, s.token).data()["allowed"],
      true);
  // After five charges the uses read 5 while the remaining count in the status read 0.
  EXPECT_EQ(a.get("/api/vip/usage-stats", s.token).data()["daily_view_count"], 5);
}

TEST(Points, BadChargesAreRefusedAndChangeNothing) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  // An unknown kind, a zero, a negative number, a number in quotes, a fraction and an empty
  // object. The negative one matters because subtracting it would add points. Four of the six name
  // the download kind, so one that slipped through would show in the balance checked at the end.
  for (const json& bad :
       {json{{"point_type", "gold"}}, json{{"point_type", "download"}, {"points", 0}},
        json{{"point_type", "download"}, {"points", -3}},
        json{{"point_type", "download"}, {"points", "1"}},
        json{{"point_type", "download"}, {"points", 1.5}}, json::object()}) {
    Reply r = a.post("/api/point/consume", bad, s.token);
    EXPECT_NE(r.code(), 0) << bad;
    EXPECT_TRUE(is_chinese_message(r)) << bad;
  }
  EXPECT_EQ(a.get("/api/point/info", s.token).data()["download_points"], 1)
      << "bad input changes nothing";
}

// Six threads race for a single point. Exactly one success is possible only if checking the
// balance and taking the point happen as one step in the service. Four rounds, each with a new
// user, give an overlap more chances to occur.
TEST(Points, ConcurrentChargesOfTheLastPointSucceedOnce) {
  auto a = api();
  for (int round = 0; round < 4; ++round) {
    auto s = a.sign_in(random_openid());
    ASSERT_EQ(a.get("/api/point/info", s.token).data()["download_points"], 1);
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&] {
        // Leaving out points charges one. The threads only count their results in atomics, and the
        // checks wait until all of them have been joined.
        Reply r = a.post("/api/point/consume", {{"point_type", "download"}}, s.token);
        (r.code() == 0 ? ok : refused)++;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 5);
    EXPECT_EQ(a.get("/api/point/info", s.token).data()["download_points"], 0);
  }
}

TEST(Points, AdvertisementsCreditAtMostFiveADayPerKind) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string url = a.get("/api/user/qrcodes", s.token).data()["qrcode_download_url"];
  // The link must begin with exactly this text, since everything after it is taken as the ticket.
  std::string prefix = g_service->origin() + "/ad/watch?ticket=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  std::string ticket = url.substr(prefix.size());
  EXPECT_NE(a.get(url.substr(g_service->origin().size())).raw.find("完成观看"), std::string::npos);
  // Seven completions of one ticket, two more than the daily cap. The first five add a point each,
  // so the download balance is the day's 1 plus 5, and the others add nothing. The browse balance
  // stays at 5 because the ticket belongs to the download kind.
  for (int i = 0; i < 7; ++i) a.form("/ad/complete", {{"ticket", ticket}});
  EXPECT_EQ(a.get("/api/point/info", s.token).data()["download_points"], 1 + 5);
  EXPECT_EQ(a.get("/api/point/info", s.token).data()["browse_points"], 5);
  EXPECT_EQ(a.form("/ad/complete", {{"ticket", "bogus"}}).status, 404);
}

// --- papers, folders and dashboard ---------------------------------------------------------

TEST(Papers, ListingPagingFoldersAndKeywords) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  Reply all = a.get("/api/paper/list", s.token);
  ASSERT_EQ(all.code(), 0);
  int total = all.data()["total"];
  // The total counts every match, not just the rows on the page that was returned.
  EXPECT_EQ(total, 2000);
  for (const json& p : all.data()["list"])
    for (const char* field :
         {"id", "file_name", "file_path", "file_style", "file_size", "create_time"})
      EXPECT_TRUE(p.contains(field)) << field;

  // A page holds at most 100 rows, so asking for 500 returns 100. With 2000 papers, page 20 is the
  // last full one, and page 21 is an empty list. A page or size that is not a positive whole
  // number is refused, not quietly replaced by a default.
  EXPECT_EQ(a.get("/api/paper/list?page=1&page_size=500", s.token).data()["list"].size(), 100u);
  Reply last = a.get("/api/paper/list?page=20&page_size=100", s.token);
  EXPECT_EQ(last.data()["list"].size(), 100u);
  EXPECT_EQ(a.get("/api/paper/list?page=21&page_size=100", s.token).data()["list"].size(), 0u);
  for (const char* bad : {"page=0", "page=abc", "page_size=-1", "page=1.5"}) {
    Reply r = a.get(std::string("/api/paper/list?") + bad, s.token);
    EXPECT_NE(r.code(), 0) << bad;
    EXPECT_TRUE(is_chinese_message(r));
  }

  auto count = [&](const std::string& query) {
    return a.get("/api/paper/list?" + query, s.token).data()["total"].get<int>();
  };
  EXPECT_EQ(count("file_path=" + url_encode("初中全科")), total);
  // A folder's count includes everything below it. The subject's papers must therefore equal the
  // sum over its six folders of three grades and two terms, which also means that none lies
  // directly in the subject or in a grade.
  int math = count("file_path=" + url_encode("初中全科/数学"));
  int math_leaves = 0;
  for (const char* g : {"七年级", "八年级", "九年级"})
    for (const char* t : {"上学期", "下学期"})
      math_leaves += count("file_path=" + url_encode(std::string("初中全科/数学/") + g + "/" + t));
  EXPECT_GT(math, 0);
  EXPECT_EQ(math, math_leaves);
  // Backslashes are taken as slashes, and those at either end are dropped, so this names the same
  // folder as before.
  EXPECT_EQ(count("file_path=" + url_encode("\\初中全科\\数学\\")), math);
  EXPECT_EQ(count("file_path=" + url_encode("初中全科/不存在")), 0);

  // Keywords match Latin letters in either case. The check that there are matches at all keeps the
  // comparison from passing with zero on both sides.
  int upper = count("keyword=UNIT"), lower = count("keyword=unit");
  EXPECT_GT(upper, 0);
  EXPECT_EQ(upper, lower);
  Reply midterm = a.get("/api/paper/list?page_size=100&keyword=" + url_encode("期中考试"), s.token);
  ASSERT_GT(midterm.data()["total"].get<int>(), 0);
  for (const json& p : midterm.data()["list"])
    EXPECT_NE(p["file_name"].get<std::string>().find("期中考试"), std::string::npos);
  EXPECT_EQ(count("keyword=" + url_encode(" 期中考试 ")), midterm.data()["total"].get<int>());
  // Keyword and folder narrow the list together. The result must be strictly smaller because other
  // subjects have midterm papers too.
  EXPECT_LT(
      count("keyword=" + url_encode("期中考试") + "&file_path=" + url_encode("初中全科/数学")),
      midterm.data()["total"].get<int>());
}

TEST(Papers, EveryListedPaperResolvesToItsFile) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::set<std::string> styles;
  int seen = 0;
  // Twenty pages of 100 cover all 2000 papers, so the set of styles gathered here is complete and
  // can be compared for equality after the loop.
  for (int page = 1; page <= 20; ++page) {
    Reply r = a.get("/api/paper/list?page_size=100&page=" + std::to_string(page), s.token);
    for (const json& p : r.data()["list"]) {
      std::string path = static_path(p["file_path"], p["file_name"]);
      styles.insert(p["file_style"]);
      // A folder row is opened as a folder; every document is written on its first request,
      // so a spread of them is fetched rather than all.
      if (p["file_style"] == "folder") {
        // Folder rows appear in the list beside papers but have no file of their own, so their
        // static path must answer 404.
        EXPECT_EQ(a.head(path).status, 404) << path;
      } else if (seen++ % 25 == 0 || p["file_style"] != "pdf") {
        // Reached for the first document, for each 25th after it, and for each one that is not a
        // PDF. The counter sits in the else branch, so folder rows do not shift the spread.
        ASSERT_EQ(a.head(path).status, 200) << path;
      }
    }
  }
  EXPECT_EQ(styles, (std::set<std::string>{"pdf", "docx", "doc", "txt", "xlsx", "pptx", "folder"}));

  // One of each kind fetched whole: real files, right content types, through /file/view too.
  std::map<std::string, std::pair<std::string, std::string>> expect = {
      {"pdf", {"application/pdf", "%PDF-"}},
      {"docx",
       {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK\x03\x04"}},
      {"xlsx", {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "PK\x03\x04"}},
      {"pptx",
       {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "PK\x03\x04"}},
      {"doc", {"application/msword", "{\\rtf1"}},
      {"txt", {"text/plain; charset=utf-8", "20"}}};
  // Each style is paired with its content type and the first bytes of its file. The three Office
  // formats all begin with the ZIP signature, so only the content type tells them apart, and a doc
  // file is expected to hold RTF.
  for (auto& [style, want] : expect) {
    Reply r = a.get("/api/paper/list?page_size=100&keyword=." + style, s.token);
    json p;
    // The keyword ".doc" also matches names that end in ".docx", so the rows are filtered by
    // style. The last match on the page is the one kept.
    for (const json& row : r.data()["list"])
      if (row["file_style"] == style) p = row;
    ASSERT_FALSE(p.is_null()) << style;
    Reply file = a.get(static_path(p["file_path"], p["file_name"]));
    EXPECT_EQ(file.header("Content-Type"), want.first);
    EXPECT_EQ(file.raw.rfind(want.second, 0), 0u) << style;
    Reply view =
        a.get("/api/file/view?filePath=" + url_encode(p["file_path"].get<std::string>() + "/" +
                                                      p["file_name"].get<std::string>()));
    EXPECT_EQ(view.status, 200);
    // The viewer's route takes folder and name as one encoded parameter and must send the same
    // bytes as the static path.
    EXPECT_EQ(view.raw, file.raw);
  }
}

// How a PDF's information dictionary holds a title: UTF-16BE with its byte order mark, in hex.
std::string pdf_title(const std::string& title) {
  std::string out = "<FEFF";
  char buf[8];
  for (uint32_t cp : utf8_codepoints(title)) {
    // UTF-16 writes code points above FFFF as two units. For U+1F600 the remainder is F600: the
    // high unit is D800 + 3D = D83D, and the low one is DC00 + 200 = DE00. Smaller code points
    // skip this block, so "A" becomes 0041 and a title of just "A" gives <FEFF0041>.
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      std::snprintf(buf, sizeof buf, "%04X", 0xD800 + (cp >> 10));
      out += buf;
      cp = 0xDC00 + (cp & 0x3FF);
    }
    std::snprintf(buf, sizeof buf, "%04X", cp);
    out += buf;
  }
  return out + ">";
}

// Cuts at the last dot, so "a.b.pdf" gives "a.b". A name without a dot comes back whole, because
// substr treats npos as the rest of the string.
std::string stem_of(const std::string& name) { return name.substr(0, name.rfind('.')); }

TEST(Papers, EachPaperOpensADocumentOfItsOwn) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  // The viewer's fixtures (long, font-less, full) are shared by a few papers, as they are.
  std::set<std::string> fixtures;
  for (const char* f : {"demo/long-exam.pdf", "demo/plain-font-exam.pdf", "demo/full-exam.docx"})
    fixtures.insert(a.get(std::string("/static/") + f).raw);
  // Also a guard on the loads themselves: if the fixtures were missing and answered with the same
  // error page, the set would hold fewer than three bodies.
  ASSERT_EQ(fixtures.size(), 3u);
  // Papers of different subjects, grades and terms: each document carries its own record.
  std::map<std::string, std::string> seen;  // body -> name
  for (const char* style : {"pdf", "docx", "txt", "xlsx", "pptx"}) {
    Reply r = a.get(std::string("/api/paper/list?page_size=40&keyword=.") + style, s.token);
    // Counts only papers that have a document of their own. Those that share a fixture are
    // skipped, so four others must turn up among the first 40 rows of each style.
    int checked = 0;
    for (const json& p : r.data()["list"]) {
      std::string name = p["file_name"], path = p["file_path"];
      Reply file = a.get(static_path(path, name));
      ASSERT_EQ(file.status, 200) << name;
      if (fixtures.count(file.raw)) continue;
      auto parts = split(path, '/');
      // The path runs root, subject, grade, term. The loop below looks for segments 1 to 3 in the
      // title and skips the root, which all papers share, and this check keeps its index within
      // the path.
      ASSERT_GE(parts.size(), 4u) << path;
      std::string title = stem_of(name);
      // The folder's subject, grade and term are words of the name the document is titled with.
      for (size_t k = 1; k <= 3; ++k)
        ASSERT_NE(title.find(parts[k]), std::string::npos) << name << " lacks " << parts[k];
      // A PDF stores its title as UTF-16 in hexadecimal, so the plain text would not be found in
      // its bytes and is converted first.
      if (std::string(style) == "pdf")
        EXPECT_NE(file.raw.find(pdf_title(title)), std::string::npos)
            << name << ": the PDF is not titled with its own name";
      else  // stored (uncompressed) text
        EXPECT_NE(file.raw.find(title), std::string::npos) << name;
      // The whole body is the map's key, so the insertion fails as soon as two papers send
      // identical bytes, and the stored name then tells which paper was first.
      EXPECT_TRUE(seen.emplace(file.raw, name).second)
          << name << " shares its document with " << seen[file.raw];
      if (++checked == 4) break;
    }
    EXPECT_EQ(checked, 4) << style;
  }

  // The download route sends the same document the static URL does.
  json p = a.get("/api/paper/list?page_size=1&keyword=.docx", s.token).data()["list"][0];
  Reply file = a.get(static_path(p["file_path"], p["file_name"]));
  // This download spends the single point a new user has, so the test can make only one such
  // request with this user.
  Reply download =
      a.get("/api/paper/" + std::to_string(p["id"].get<int64_t>()) + "/download", s.token);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.raw, file.raw);
}

TEST(Papers, SimultaneousFirstRequestsGetOneWholeDocument) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  // The oldest PDFs: no other test asks for them first.
  Reply r = a.get("/api/paper/list?page_size=100&page=20", s.token);
  std::vector<json> pdfs;
  for (const json& p : r.data()["list"])
    if (p["file_style"] == "pdf") pdfs.push_back(p);
  ASSERT_GE(pdfs.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    std::string path = static_path(pdfs[k]["file_path"], pdfs[k]["file_name"]);
    std::vector<std::string> bodies(6);
    std::vector<std::thread> threads;
    // Each thread writes to its own element of bodies, whose size is fixed beforehand, so the
    // writes need no lock and the references stay valid. The path is copied into the lambda, and
    // each thread builds its own client.
    for (auto& body : bodies) threads.emplace_back([&, path] { body = api().get(path).raw; });
    for (auto& t : threads) t.join();
    for (const auto& body : bodies) {
      EXPECT_EQ(body, bodies[0]);
      EXPECT_EQ(body.rfind("%PDF-", 0), 0u);
      // The end marker is five characters long and must start within the last eight bytes, which
      // leaves room for a few line ends after it. A document sent while still being written would
      // lack it.
      EXPECT_NE(body.find("%%EOF", body.size() - 8), std::string::npos) << "a torn document";
    }
    // A later request must return the same bytes as the first six, so generating the document
    // happens once and the result is reused.
    EXPECT_EQ(api().get(path).raw, bodies[0]) << "kept, not written again";
  }
}

TEST(Papers, AFolderRowListsItsFolder) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  const std::string parent = "初中全科/数学/七年级/下学期";
  Reply r = a.get("/api/paper/list?page_size=100&file_path=" + url_encode(parent), s.token);
  json row;
  // The row stays null when the folder holds no subfolder, and the check below then stops the test
  // before any field is read.
  for (const json& p : r.data()["list"])
    if (p["file_style"] == "folder") row = p;
  ASSERT_FALSE(row.is_null()) << "a folder row in " << parent;
  EXPECT_EQ(row["file_path"], parent);
  std::string name = row["file_name"];
  EXPECT_EQ(name.find('.'), std::string::npos) << "a folder's name has no extension";

  // Opening it lists the folder of that name below, whose papers are counted in the parent too.
  Reply inside =
      a.get("/api/paper/list?page_size=100&file_path=" + url_encode(parent + "/" + name), s.token);
  ASSERT_GT(inside.data()["total"].get<int>(), 0);
  // Each paper's path is exactly the opened folder, so the rows come from that folder itself and
  // not from a deeper one.
  for (const json& p : inside.data()["list"]) {
    EXPECT_EQ(p["file_path"], parent + "/" + name);
    EXPECT_NE(p["file_style"], "folder");
  }
  EXPECT_EQ(a.head(static_path(parent, name)).status, 404) << "a folder is no file";
  // The download route treats a folder row like an unknown paper and answers 404.
  EXPECT_EQ(
      a.get("/api/paper/" + std::to_string(row["id"].get<int64_t>()) + "/download", s.token).status,
      404);
  // The raw text of the tree is searched for the full path, so the test need not walk down the
  // nested children to find it.
  EXPECT_NE(a.get("/api/folder/tree", s.token).raw.find(parent + "/" + name), std::string::npos);
}

TEST(Papers, RecordDownloadAndClicks) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json p = a.get("/api/paper/list?page_size=1&keyword=.pdf", s.token).data()["list"][0];
  std::string id = std::to_string(p["id"].get<int64_t>());
  Reply record = a.get("/api/paper/" + id);  // the viewer reads it without a token
  ASSERT_EQ(record.code(), 0);
  EXPECT_EQ(record.data()["file_name"], p["file_name"]);
  EXPECT_EQ(record.data()["file_path"], p["file_path"]);
  // The last value decodes to text that starts with a valid id. Reading just the leading digits
  // would return paper 1, so the whole segment has to be a number.
  for (const char* bad : {"999999", "0", "abc", "1%20OR%201=1"}) {
    Reply r = a.get(std::string("/api/paper/") + bad);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_EQ(r.code(), 404);
  }
  // The count is compared with its earlier value because the service is shared and earlier
  // requests may already have raised it.
  int clicks = record.data()["click_count"];
  EXPECT_EQ(a.post("/api/paper/" + id + "/increment-click", json::object(), s.token)
                .data()["click_count"],
            clicks + 1);

  // The user's one daily download point pays for this request. The second has nothing left to
  // spend and gets 403 with the same message as a refused charge.
  Reply file = a.get("/api/paper/" + id + "/download", s.token);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.raw.rfind("%PDF-", 0), 0u);
  EXPECT_NE(file.header("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_EQ(a.get("/api/point/info", s.token).data()["download_points"], 0)
      << "downloads cost a point";
  Reply refused = a.get("/api/paper/" + id + "/download", s.token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.msg(), "点数不足");
}

TEST(Catalogue, TreeDashboardCategoriesAndBoardAgree) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  Reply tree = a.get("/api/folder/tree", s.token);
  ASSERT_EQ(tree.code(), 0);
  ASSERT_EQ(tree.data().size(), 1u);
  EXPECT_EQ(tree.data()[0]["folder_name"], "初中全科");
  // Collects the folders directly below the single root. The dashboard, the categories and the
  // board are compared with this set, so the four views of the catalogue cannot drift apart
  // unnoticed.
  std::set<std::string> second;
  for (const json& n : tree.data()[0]["children"]) {
    second.insert(n["folder_name"].get<std::string>());
    EXPECT_FALSE(n["children"].empty());
    EXPECT_EQ(n["folder_path"], "初中全科/" + n["folder_name"].get<std::string>());
  }
  Reply dash = a.get("/api/card/dashboard", s.token);
  ASSERT_EQ(dash.code(), 0);
  std::set<std::string> classes;
  for (const json& c : dash.data()["class_list"]) {
    classes.insert(c["class"].get<std::string>());
    EXPECT_EQ(c["list"].size(), 10u);
    for (const json& p : c["list"])
      EXPECT_NE(p["file_path"].get<std::string>().find(
                    std::string("/").append(c["class"].get<std::string>()).append("/")),
                std::string::npos);
  }
  EXPECT_EQ(classes, second);
  Reply cats = a.get("/api/categories", s.token);
  ASSERT_FALSE(cats.data()["list"].empty());
  for (const json& c : cats.data()["list"]) {
    // The categories may be fewer than the folders, but each must name one that exists. The
    // dashboard's classes, by contrast, have to match the set exactly.
    EXPECT_TRUE(second.count(c["name"])) << c["name"];
    for (const char* f : {"name", "description", "icon", "gradient"}) EXPECT_TRUE(c[f].is_string());
  }
  Reply board = a.get("/api/dict/by-type?type=ExamBoard", s.token);
  std::map<std::string, std::string> values;
  for (const json& e : board.data()["list"]) values[e["key"]] = e["value"];
  // Dictionary values are strings even when they hold numbers, hence the quoted total here and the
  // conversions below.
  EXPECT_EQ(values["examCount"], "2000");
  EXPECT_EQ(values["classCount"], std::to_string(classes.size()));
  EXPECT_GT(std::stoi(values["weekAddCount"]), 0);
  EXPECT_GT(std::stoi(values["hotExamCount"]), 0);
  // A type without entries gives an empty list, while leaving the type out is an error.
  EXPECT_TRUE(a.get("/api/dict/by-type?type=Other", s.token).data()["list"].empty());
  EXPECT_NE(a.get("/api/dict/by-type", s.token).code(), 0);
}

// --- stored files --------------------------------------------------------------------------

TEST(StaticFiles, RangesTypesAndCors) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json p = a.get("/api/paper/list?page_size=1&keyword=.pdf", s.token).data()["list"][0];
  std::string path = static_path(p["file_path"], p["file_name"]);
  Reply whole = a.get(path, "", {{"Origin", "lumora://localhost"}});
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Access-Control-Allow-Origin"), "lumora://localhost");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  Reply part = a.get(path, "", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  // Both ends of a byte range are included, so 10-19 is ten bytes from offset 10, and
  // Content-Range states the size of the whole file after the slash.
  EXPECT_EQ(part.raw, whole.raw.substr(10, 10));
  EXPECT_EQ(part.header("Content-Range"), "bytes 10-19/" + std::to_string(whole.raw.size()));
  // A range without a start asks for the end of the file, here its last five bytes. One that
  // starts beyond the end cannot be met and gives 416.
  Reply tail = a.get(path, "", {{"Range", "bytes=-5"}});
  EXPECT_EQ(tail.raw, whole.raw.substr(whole.raw.size() - 5));
  EXPECT_EQ(a.get(path, "", {{"Range", "bytes=999999999-"}}).status, 416);
  Reply view = a.get(
      "/api/file/view?filePath=" +
          url_encode(p["file_path"].get<std::string>() + "/" + p["file_name"].get<std::string>()),
      "", {{"Range", "bytes=0-4"}, {"Origin", "http://lumora.localhost"}});
  // Bytes 0 to 4 are the five characters of the PDF signature, so ranges work through the viewer's
  // route as well.
  EXPECT_EQ(view.status, 206);
  EXPECT_EQ(view.raw, "%PDF-");
  EXPECT_EQ(view.header("Access-Control-Allow-Origin"), "http://lumora.localhost");
}

TEST(StaticFiles, NothingOutsideTheFilesDirectory) {
  auto a = api();
  // Files beside the files directory that a traversal would reach.
  for (const char* target :
       {"/static/../jwt-secret", "/static/..%2Fjwt-secret", "/static/%2e%2e/jwt-secret",
        "/static/%2E%2E%2Fjwt-secret", "/static/demo/..%2F..%2Flumora.db",
        "/static/demo/../../lumora.db", "/static/..%5Cjwt-secret", "/static/%5C..%5Cjwt-secret",
        "/static/demo\\..\\..\\jwt-secret", "/static//etc/passwd", "/static/%2Fetc%2Fpasswd",
        "/static/demo/exam.doc%00.txt", "/static/%00", "/static/demo/%2e%2e/%2e%2e/jwt-secret",
        "/static/%252e%252e/jwt-secret", "/static/..%c0%afjwt-secret", "/static/demo/",
        "/static/"}) {
    Reply r = a.send("GET", target);
    ASSERT_NE(r.status, 0) << target;
    EXPECT_GE(r.status, 400) << target;
    // The status alone could hide a leak in an error page, so the body is also searched for what
    // these files would contain: the signing secret, the header of an SQLite file and the first
    // entry of a password file.
    EXPECT_EQ(r.raw.find(kTestSecret), std::string::npos);
    EXPECT_EQ(r.raw.find("SQLite format"), std::string::npos);
    EXPECT_EQ(r.raw.find("root:"), std::string::npos);
  }
  // These values are encoded once more for the query, so "..%2F" arrives as literal percent text,
  // while "../" arrives as a real parent step. The last one would lead back to a file that exists,
  // yet it is refused too: a parent step is not accepted even when it ends up inside.
  for (const char* rel : {"../jwt-secret", "..%2Fjwt-secret", "/etc/passwd", "..\\jwt-secret",
                          "demo/../../jwt-secret", "%00", "demo/../demo/exam.doc"}) {
    Reply r = a.get(std::string("/api/file/view?filePath=") + url_encode(rel));
    EXPECT_GE(r.status, 400) << rel;
    EXPECT_EQ(r.raw.find(kTestSecret), std::string::npos);
  }
  // The counterpart to the refusals above, which would also pass if nothing at all were served.
  EXPECT_EQ(a.get("/static/demo/exam.doc").status, 200) << "a plain file inside is served";
}

TEST(Cors, OnlyTheAppOriginsAndPreflightHeaders) {
  auto a = api();
  // The service allows the first two without being told, and the third comes from --allow-origin
  // in SetUp.
  for (const char* origin :
       {"lumora://localhost", "http://lumora.localhost", "http://127.0.0.1:18788"}) {
    Reply pre = a.options("/api/paper/list",
                          {{"Origin", origin},
                           {"Access-Control-Request-Method", "GET"},
                           {"Access-Control-Request-Headers", "authorization,cache-control"}});
    EXPECT_LT(pre.status, 300);
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), origin);
    std::string headers = pre.header("Access-Control-Allow-Headers");
    for (const char* h : {"Authorization", "Content-Type", "Cache-Control"})
      EXPECT_NE(headers.find(h), std::string::npos) << h;
    // Browsers check the header on the real answer too, so allowing the preflight alone would not
    // be enough.
    EXPECT_EQ(
        a.get("/api/packages", "", {{"Origin", origin}}).header("Access-Control-Allow-Origin"),
        origin);
  }
  // The last origin shares the host of an allowed one and differs only in its port, so origins
  // have to be compared whole. A refused origin gets no header at all.
  for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:1"}) {
    EXPECT_EQ(
        a.options("/api/paper/list", {{"Origin", origin}}).header("Access-Control-Allow-Origin"),
        "");
    EXPECT_EQ(
        a.get("/api/packages", "", {{"Origin", origin}}).header("Access-Control-Allow-Origin"), "");
  }
}

// --- packages, orders and payments ---------------------------------------------------------

TEST(Packages, CatalogueAndAdministrationRights) {
  auto a = api();
  Reply list = a.get("/api/packages");
  ASSERT_EQ(list.code(), 0);
  ASSERT_EQ(list.data()["list"].size(), 4u);
  // Counted over the list: true adds 1 to a tally. A package is permanent from 99999 days on,
  // which is kPermanentDays, and the original price is optional, so it is looked at only where
  // present.
  int recommended = 0, with_original = 0, permanent = 0;
  for (const json& p : list.data()["list"]) {
    EXPECT_TRUE(p["price"].is_number());
    EXPECT_TRUE(p["duration"].is_number_integer());
    recommended += p["is_recommended"].get<bool>();
    if (p.contains("original_price")) with_original += p["original_price"] > p["price"];
    permanent += p["duration"].get<int>() >= 99999;
  }
  EXPECT_EQ(recommended, 1);
  EXPECT_GE(with_original, 1);
  EXPECT_EQ(permanent, 1);
  EXPECT_EQ(a.get("/api/packages/1").data()["id"], 1);
  EXPECT_EQ(a.get("/api/packages/recommended").data()["list"].size(), 1u);
  EXPECT_EQ(a.get("/api/packages/default").data()["is_recommended"], true);
  EXPECT_EQ(a.get("/api/packages/search?keyword=" + url_encode("年度")).data()["list"].size(), 1u);
  EXPECT_EQ(a.get("/api/packages/category/vip").data()["list"].size(), 4u);
  EXPECT_EQ(a.get("/api/packages/stats").data()["total"], 4);
  EXPECT_NE(a.get("/api/packages/999").code(), 0);
  EXPECT_EQ(a.get("/api/payments/methods").data()["list"].size(), 2u);
  auto s = a.sign_in(random_openid());
  // A body with sensible values, so that the 403 answers below are about the user's rights and not
  // about the input.
  json pkg = {{"name", "测试"}, {"price", 1}, {"duration", 1}};
  EXPECT_EQ(a.post("/api/packages/", pkg, s.token).code(), 403);
  EXPECT_EQ(a.put("/api/packages/1", pkg, s.token).code(), 403);
  EXPECT_EQ(a.del("/api/packages/1", s.token).code(), 403);
  EXPECT_EQ(a.get("/api/packages").data()["list"].size(), 4u);
}

// An operator makes a user an administrator with the service's own command, beside the
// running service; the user then creates, changes and retires a package.
TEST(Packages, AnAdministratorMadeByTheOperatorManagesPackages) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string id = std::to_string(s.user["id"].get<int64_t>());
  auto admin = [&](const std::string& action, const std::string& user) {
    // The command is given the running service's data directory and, on PostgreSQL, its database,
    // so that it changes the same users table. The lambda returns the command's exit code: 0 for
    // success and 2 for an action it does not know.
    std::vector<std::string> args = {"admin", action, user, "--data-dir", g_dir.string()};
    if (!g_database.empty()) args.insert(args.end(), {"--database", g_database});
    std::string output;
    return run_service_command(args, output);
  };
  json pkg = {{"name", "体验会员"}, {"description", "7天体验"}, {"price", 3.5}, {"duration", 7}};
  ASSERT_EQ(a.post("/api/packages/", pkg, s.token).code(), 403);
  EXPECT_NE(admin("grant", "987654321"), 0) << "no such user";
  EXPECT_EQ(admin("promote", id), 2);
  ASSERT_EQ(admin("grant", id), 0);

  // The token is the one issued before the grant. Administrator rights therefore apply without
  // signing in again, and after the revoke further down the same token is refused.
  Reply created = a.post("/api/packages/", pkg, s.token);
  ASSERT_EQ(created.code(), 0) << created.msg();
  std::string path = "/api/packages/" + std::to_string(created.data()["id"].get<int64_t>());
  EXPECT_EQ(created.data()["price"], 3.5);
  EXPECT_EQ(a.get(path).data()["name"], "体验会员");
  // Only the price is sent. The two reads that follow show that it changed and that the duration
  // was kept.
  Reply updated = a.put(path, {{"price", 4.5}}, s.token);
  ASSERT_EQ(updated.code(), 0) << updated.msg();
  EXPECT_EQ(a.get(path).data()["price"], 4.5);
  EXPECT_EQ(a.get(path).data()["duration"], 7) << "fields left out stay";
  // Retiring the package also cleans up for the rest of the suite, where other tests expect
  // exactly four packages.
  ASSERT_EQ(a.del(path, s.token).code(), 0);
  EXPECT_NE(a.get(path).code(), 0) << "retired";
  EXPECT_EQ(a.get("/api/packages").data()["list"].size(), 4u);

  ASSERT_EQ(admin("revoke", id), 0);
  EXPECT_EQ(a.post("/api/packages/", pkg, s.token).code(), 403);
}

json package_named(const std::string& name) {
  Reply list = api().get("/api/packages");
  for (const json& p : list.data()["list"])
    if (p["name"] == name) return p;
  // Turns into a JSON null when no package has the name.
  return nullptr;
}

// Creates an order of the package for the user; returns its number.
std::string place_order(const Api& a, const std::string& token, const json& package,
                        const std::string& method) {
  Reply r =
      a.post("/api/orders", {{"package_id", package["id"]}, {"payment_method", method}}, token);
  // EXPECT is used because GoogleTest's ASSERT macros work only in functions that return void. If
  // the order failed, the caller gets an empty number and its own checks fail after this one.
  EXPECT_EQ(r.code(), 0) << r.msg();
  return r.data().value("order_no", "");
}

// The path of one of the service's own URLs.
std::string path_of(const std::string& url) { return url.substr(g_service->origin().size()); }

TEST(Orders, CreationRefusesBadInput) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json monthly = package_named("月度会员");
  // An unknown package, a payment method that is not offered, and ids that are text or negative.
  // None of them may create an order.
  for (const json& bad : {json{{"package_id", 999}, {"payment_method", "alipay"}},
                          json{{"package_id", monthly["id"]}, {"payment_method", "paypal"}},
                          json{{"package_id", "x"}}, json{{"package_id", -1}}}) {
    Reply r = a.post("/api/orders", bad, s.token);
    EXPECT_NE(r.code(), 0) << bad;
    EXPECT_TRUE(is_chinese_message(r));
  }
}

TEST(Orders, ANewOrderAwaitsPaymentAtThePackagesPrice) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json monthly = package_named("月度会员");
  Reply created =
      a.post("/api/orders", {{"package_id", monthly["id"]}, {"payment_method", "alipay"}}, s.token);
  ASSERT_EQ(created.code(), 0) << created.msg();
  EXPECT_EQ(created.data()["total_amount"], monthly["price"]);
  EXPECT_TRUE(created.data()["total_amount"].is_number());
  // The order states these tests meet are 1 for awaiting payment, 2 for paid, 4 for refunded and 5
  // for cancelled.
  EXPECT_EQ(created.data()["status"], 1);
}

TEST(Orders, AnAlipayPaymentLeadsToItsPayPage) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string no = place_order(a, s.token, package_named("月度会员"), "alipay");
  Reply pay = a.post("/api/orders/" + no + "/payment", {{"client_type", "scan"}}, s.token);
  ASSERT_EQ(pay.code(), 0);
  std::string pay_url = pay.data()["payment_data"]["pay_url"];
  EXPECT_EQ(pay_url, g_service->origin() + "/api/pay/redirect/" + no);
  EXPECT_GT(pay.data()["payment_data"]["qr_code"].get<std::string>().size(), 120u);
  std::string page = a.get(path_of(pay_url)).raw;
  EXPECT_NE(page.find("确认支付"), std::string::npos);
  // Amounts are kept in cents and shown with two decimals, so 1990 appears as 19.90 on the page.
  EXPECT_NE(page.find("19.90"), std::string::npos);
}

TEST(Orders, ARefundTakesBackWhatThePaymentCredited) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json before = a.get("/api/point/info", s.token).data();
  // The second cycle shows that a refund leaves the account ready to buy again: browse points go
  // from 5 to 205 and back to 5 both times, so nothing is left over and nothing is credited short.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    std::string no = place_order(a, s.token, package_named("月度会员"), "alipay");
    ASSERT_EQ(a.form("/pay/confirm", {{"order_no", no}}).status, 200);
    json paid = a.get("/api/point/info", s.token).data();
    EXPECT_EQ(paid["browse_points"], before["browse_points"].get<int>() + 200);
    EXPECT_EQ(paid["download_points"], before["download_points"].get<int>() + 50);
    ASSERT_EQ(a.post("/api/orders/" + no + "/refund", {{"reason", "不需要了"}}, s.token).code(), 0);
    json refunded = a.get("/api/point/info", s.token).data();
    EXPECT_EQ(refunded["browse_points"], before["browse_points"]);
    EXPECT_EQ(refunded["download_points"], before["download_points"]);
    EXPECT_FALSE(a.get("/api/vip/status", s.token).data()["is_vip"].get<bool>());
  }
}

TEST(Orders, NoRefundOnceThePaymentsPointsWereSpent) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string no = place_order(a, s.token, package_named("月度会员"), "alipay");
  ASSERT_EQ(a.form("/pay/confirm", {{"order_no", no}}).status, 200);
  // The user holds 1 + 50 download points and spends one, which leaves 50. That would still cover
  // what the payment credited, yet the refund is refused, so having spent a point after paying is
  // enough to rule it out.
  ASSERT_EQ(a.post("/api/point/consume",
                   {{"point_type", "download"}, {"description", "下载试卷"}, {"related_id", "1"}},
                   s.token)
                .code(),
            0);
  json spent = a.get("/api/point/info", s.token).data();
  Reply refused = a.post("/api/orders/" + no + "/refund", {{"reason", "不需要了"}}, s.token);
  EXPECT_EQ(refused.code(), 400);
  EXPECT_TRUE(is_chinese_message(refused)) << refused.msg();
  // The refusal must leave everything as it was: no refund recorded, the balance unchanged and the
  // membership still running.
  EXPECT_EQ(a.get("/api/orders/" + no + "/refund-status", s.token).data()["refunded"], false);
  EXPECT_EQ(a.get("/api/point/info", s.token).data(), spent);
  EXPECT_TRUE(a.get("/api/vip/status", s.token).data()["is_vip"].get<bool>());
}

// A charge that fails between its debit and its log row leaves neither behind.
TEST(Points, AChargeFailingHalfwayLeavesNoTrace) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json before = a.get("/api/point/info", s.token).data();
  json uses = a.get("/api/vip/usage-stats", s.token).data();
  json charge = {{"point_type", "browse"}, {"description", "预览试卷"}, {"related_id", "7"}};
  // The fault switch acts on the shared service, not on this user alone. It is turned off straight
  // after the one charge and before the results are checked, so that a failed check cannot leave
  // it on for later tests.
  ASSERT_EQ(a.post("/test/fault", {{"charge", true}}).code(), 0);
  Reply failed = a.post("/api/point/consume", charge, s.token);
  ASSERT_EQ(a.post("/test/fault", {{"charge", false}}).code(), 0);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(a.get("/api/point/info", s.token).data(), before);
  // Balance and uses are kept separately, so both are compared with their values from before the
  // failure.
  EXPECT_EQ(a.get("/api/vip/usage-stats", s.token).data(), uses);
  EXPECT_EQ(a.post("/api/point/consume", charge, s.token).code(), 0) << "charges work again";
}

TEST(Orders, PayingGrantsTheMembershipAndTodaysAllowance) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string no = place_order(a, s.token, package_named("月度会员"), "alipay");
  EXPECT_EQ(a.form("/pay/confirm", {{"order_no", no}}).status, 200);
  EXPECT_EQ(a.get("/api/orders/" + no, s.token).data()["status"], 2);
  Reply vip = a.get("/api/vip/status", s.token);
  EXPECT_TRUE(vip.data()["is_vip"].get<bool>());
  EXPECT_EQ(vip.data()["daily_view_limit"], 200);
  // The membership's 200 are added to the normal allowance of 5 that the user already had today;
  // they do not replace it.
  EXPECT_EQ(vip.data()["daily_view_count"], 5 + 200);
}

TEST(Orders, PayingTwiceChangesNothing) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string no = place_order(a, s.token, package_named("月度会员"), "alipay");
  a.form("/pay/confirm", {{"order_no", no}});
  // Kept for comparison: a second payment that counted would move this date and raise the views
  // left from 205 to 405.
  std::string expiry = a.get("/api/vip/status", s.token).data()["vip_expire_time"];
  Reply second = a.form("/pay/confirm", {{"order_no", no}});
  EXPECT_NE(second.raw.find("已支付"), std::string::npos);
  EXPECT_EQ(a.get("/api/vip/status", s.token).data()["vip_expire_time"], expiry);
  EXPECT_EQ(a.get("/api/vip/status", s.token).data()["daily_view_count"], 205);
  EXPECT_NE(a.post("/api/orders/" + no + "/cancel", {{"reason", "用户主动取消"}}, s.token).code(),
            0);
  EXPECT_NE(a.post("/api/orders/" + no + "/payment", json::object(), s.token).code(), 0);
  // Confirming asks whether an order has been paid and does not pay it. It succeeds here, while
  // the WeChat Pay test below gets 400 for an order that is still open.
  EXPECT_EQ(a.post("/api/orders/" + no + "/confirm", json::object(), s.token).code(), 0);
}

TEST(Orders, AWechatPayOrderExtendsTheMembership) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json monthly = package_named("月度会员");
  std::string no = place_order(a, s.token, monthly, "alipay");
  a.form("/pay/confirm", {{"order_no", no}});
  std::string expiry = a.get("/api/vip/status", s.token).data()["vip_expire_time"];
  std::string wno = place_order(a, s.token, monthly, "wechat");
  EXPECT_NE(wno, no);
  Reply wpay = a.post("/api/orders/" + wno + "/payment", json::object(), s.token);
  std::string qr = wpay.data()["payment_data"]["qr_code"];
  // With WeChat Pay the field holds the link of the phone's page itself, which is why it can be
  // opened directly in the next step.
  EXPECT_EQ(qr, g_service->origin() + "/pay/wechat/" + wno);
  EXPECT_NE(a.get(path_of(qr)).raw.find("确认支付"), std::string::npos);
  EXPECT_EQ(a.post("/api/orders/" + wno + "/confirm", json::object(), s.token).code(), 400);
  a.form("/pay/confirm", {{"order_no", wno}});
  // The dates are compared as text. This gives the right order as long as they are written from
  // the year down with fixed widths.
  EXPECT_GT(a.get("/api/vip/status", s.token).data()["vip_expire_time"].get<std::string>(), expiry);
}

TEST(Orders, OnlyAnOrderAwaitingPaymentIsCancelledAndThenCannotBePaid) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string cno = place_order(a, s.token, package_named("月度会员"), "alipay");
  Reply cancelled = a.post("/api/orders/" + cno + "/cancel", {{"reason", "用户主动取消"}}, s.token);
  EXPECT_EQ(cancelled.data()["status"], 5);
  // A cancelled order answers 409 and not 404: it exists, but its state rules the payment out.
  EXPECT_EQ(a.form("/pay/confirm", {{"order_no", cno}}).status, 409);
  EXPECT_EQ(a.get("/api/orders/" + cno, s.token).data()["status"], 5);
}

TEST(Orders, SomeoneElsesOrderDoesNotExist) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json monthly = package_named("月度会员");
  std::string no = place_order(a, s.token, monthly, "alipay");
  a.form("/pay/confirm", {{"order_no", no}});
  // This second order is still open, so its owner could cancel it. The 404 below therefore comes
  // from the wrong user and not from the order's state.
  std::string cno = place_order(a, s.token, monthly, "alipay");
  auto other = a.sign_in(random_openid());
  EXPECT_EQ(a.get("/api/orders/" + no, other.token).code(), 404);
  EXPECT_EQ(a.post("/api/orders/" + cno + "/cancel", json::object(), other.token).code(), 404);
}

TEST(Orders, TheListAndTheStatsCountTheUsersOrders) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json monthly = package_named("月度会员");
  std::string no = place_order(a, s.token, monthly, "alipay");
  std::string wno = place_order(a, s.token, monthly, "wechat");
  std::string cno = place_order(a, s.token, monthly, "alipay");
  a.form("/pay/confirm", {{"order_no", no}});
  a.form("/pay/confirm", {{"order_no", wno}});
  a.post("/api/orders/" + cno + "/cancel", {{"reason", "用户主动取消"}}, s.token);
  Reply mine = a.get("/api/orders/user", s.token);
  // The list includes the cancelled order, so its total is 3, while the statistics count only the
  // two that were paid.
  EXPECT_EQ(mine.data()["total"], 3);
  EXPECT_EQ(a.get("/api/orders/stats", s.token).data()["paid"], 2);
  EXPECT_EQ(a.get("/api/orders/" + no + "/payment-status", s.token).data()["paid"], true);
}

// The simulated payment pages, as the payer's phone uses them: the page an order's QR code
// opens, and its "确认支付" form.
std::string place_paying_order(const Api& a, const std::string& token, const std::string& method) {
  std::string no = place_order(a, token, package_named("月度会员"), method);
  // Adds the payment request that the client makes before it shows a QR code, so the pages are
  // tested on an order in the state a payer would find it.
  EXPECT_EQ(a.post("/api/orders/" + no + "/payment", json::object(), token).code(), 0);
  return no;
}

TEST(PaymentPages, PayOnceEvenWhenFourPaymentsRace) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string no = place_paying_order(a, s.token, "wechat");
  std::string page = a.get("/pay/wechat/" + no).raw;
  EXPECT_NE(page.find("确认支付"), std::string::npos);
  EXPECT_NE(page.find("¥19.90"), std::string::npos);

  // Four phones press "确认支付" at once: one payment, one membership.
  std::atomic<int> paid{0}, already{0};
  std::vector<std::thread> payers;
  for (int i = 0; i < 4; ++i)
    payers.emplace_back([&] {
      Reply r = api().form("/pay/confirm", {{"order_no", no}});
      // The page has one text for the payment that went through and another for those that came
      // too late, both with status 200. Only the text tells them apart, so each thread looks for
      // both.
      if (r.status == 200 && r.raw.find("<h1>支付成功</h1>") != std::string::npos) ++paid;
      if (r.status == 200 && r.raw.find("无需重复支付") != std::string::npos) ++already;
    });
  for (auto& t : payers) t.join();
  EXPECT_EQ(paid.load(), 1);
  EXPECT_EQ(already.load(), 3);
  EXPECT_EQ(a.get("/api/orders/" + no, s.token).data()["status"], 2);
  EXPECT_EQ(a.get("/api/orders/stats", s.token).data()["paid"], 1);
  // The balance is the firmest sign of a single payment: 5 + 200, where a second credit would show
  // as 405.
  EXPECT_EQ(a.get("/api/vip/status", s.token).data()["daily_view_count"], 5 + 200);
  // The page of a paid order offers nothing more to pay.
  page = a.get("/pay/wechat/" + no).raw;
  EXPECT_EQ(page.find("确认支付"), std::string::npos);
  EXPECT_NE(page.find("订单已支付"), std::string::npos);
}

TEST(PaymentPages, ShowTheOrdersOwnAmount) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string no = place_paying_order(a, s.token, "alipay");
  // The package's price changes after the order was placed (no administrator signs in over
  // HTTP, so beside the service); the order keeps its own.
  auto side = Db::open(g_database, g_dir / "lumora.db", 1);
  auto set_price = [&](int64_t cents) {
    // The handle is local to the lambda and gone when it returns, so no lock is held on the
    // database while the service answers the requests that follow.
    auto db = side->lock();
    db.run("UPDATE packages SET price_cents = ? WHERE name = '月度会员'", cents);
  };
  set_price(9900);
  // Shows that the service sees the new price of 9900 cents. Without this check the pages could
  // show the old amount simply because the change had not arrived.
  EXPECT_EQ(package_named("月度会员")["price"], 99.0);
  for (const std::string& path : {"/api/pay/redirect/" + no, "/pay/wechat/" + no}) {
    std::string page = a.get(path).raw;
    EXPECT_NE(page.find("¥19.90"), std::string::npos) << path;
    EXPECT_EQ(page.find("99.00"), std::string::npos) << path;
  }
  // Other tests look for 19.90 on the shared service, so the price is put back.
  set_price(1990);
}

TEST(PaymentPages, CancelledOrUnknownOrdersCannotBePaid) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string no = place_paying_order(a, s.token, "alipay");
  ASSERT_EQ(a.post("/api/orders/" + no + "/cancel", {{"reason", "用户主动取消"}}, s.token).code(),
            0);
  // Opening the page of a cancelled order shows why it cannot be paid and offers no button.
  // Posting the form anyway is refused as well, so the rule does not depend on what the page
  // shows.
  std::string page = a.get("/api/pay/redirect/" + no).raw;
  EXPECT_EQ(page.find("确认支付"), std::string::npos);
  EXPECT_NE(page.find("无法支付"), std::string::npos);
  EXPECT_EQ(a.form("/pay/confirm", {{"order_no", no}}).status, 409);
  EXPECT_EQ(a.get("/api/orders/" + no, s.token).data()["status"], 5);
  EXPECT_FALSE(a.get("/api/vip/status", s.token).data()["is_vip"].get<bool>());

  // A well-formed number that was never issued, and one that is not a number at all.
  for (const std::string& unknown : {std::string("LM00000000000000000000"), no + "0"}) {
    // An unknown number gives 404 on all three routes, unlike the 409 for the cancelled order
    // above.
    EXPECT_EQ(a.get("/api/pay/redirect/" + unknown).status, 404) << unknown;
    EXPECT_EQ(a.get("/pay/wechat/" + unknown).status, 404) << unknown;
    EXPECT_EQ(a.form("/pay/confirm", {{"order_no", unknown}}).status, 404) << unknown;
  }
}

TEST(PaymentPages, SomeoneElsesOrderIsPaidForItsOwner) {
  auto a = api();
  auto owner = a.sign_in(random_openid());
  auto payer = a.sign_in(random_openid());
  std::string theirs = place_paying_order(a, owner.token, "wechat");
  // The page shows the owner's order as it is, whoever opens it.
  std::string page = a.get("/pay/wechat/" + theirs).raw;
  EXPECT_NE(page.find(theirs), std::string::npos);
  EXPECT_NE(page.find("月度会员"), std::string::npos);
  // The form carries the order number and no token, so the payment is credited to the order's
  // owner no matter who presses the button.
  ASSERT_EQ(a.form("/pay/confirm", {{"order_no", theirs}}).status, 200);
  EXPECT_TRUE(a.get("/api/vip/status", owner.token).data()["is_vip"].get<bool>());
  EXPECT_FALSE(a.get("/api/vip/status", payer.token).data()["is_vip"].get<bool>());
  // The payer's own account neither sees nor changes it.
  EXPECT_EQ(a.get("/api/orders/" + theirs, payer.token).code(), 404);
  EXPECT_EQ(a.get("/api/orders/user", payer.token).data()["total"], 0);
}

TEST(Orders, PermanentPackageAndRefund) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json forever = package_named("永久会员");
  std::string no =
      a.post("/api/orders", {{"package_id", forever["id"]}, {"payment_method", "wechat"}}, s.token)
          .data()["order_no"];
  a.form("/pay/confirm", {{"order_no", no}});
  Reply vip = a.get("/api/vip/status", s.token);
  EXPECT_TRUE(vip.data()["is_permanent"].get<bool>());
  // A permanent membership is stored as kPermanentExpiry, the last second of 2099 in China, so the
  // date shown begins with that year.
  EXPECT_EQ(vip.data()["vip_expire_time"].get<std::string>().substr(0, 4), "2099");
  Reply refund = a.post("/api/orders/" + no + "/refund", {{"reason", "不需要了"}}, s.token);
  EXPECT_EQ(refund.data()["status"], 4);
  // The user had no membership before this order, so the refund takes even a permanent one back to
  // none. A second refund of the same order is refused below.
  EXPECT_FALSE(a.get("/api/vip/status", s.token).data()["is_vip"].get<bool>());
  EXPECT_EQ(a.get("/api/orders/" + no + "/refund-status", s.token).data()["refunded"], true);
  EXPECT_NE(a.post("/api/orders/" + no + "/refund", json::object(), s.token).code(), 0);
}

// --- SQL metacharacters --------------------------------------------------------------------

TEST(Injection, SqlMetacharactersInEveryTextParameterAreJustText) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  // Quotes, comment marks, statement separators and the LIKE wildcards. Each string goes through
  // the endpoints that take text and must be treated as a value, whether it is searched for,
  // refused or stored.
  const std::vector<std::string> nasty = {"' OR '1'='1",
                                          "'; DROP TABLE users; --",
                                          "\" OR \"\"=\"",
                                          "%' OR 1=1 --",
                                          "_%\\",
                                          "1; DELETE FROM papers",
                                          "'); UPDATE users SET browse_points=999999; --",
                                          "é'\"`;--"};
  for (const std::string& x : nasty) {
    std::string q = url_encode(x);
    // No paper's name contains these strings, so the total must be 0. The entry of wildcards and a
    // backslash also shows that they are matched as plain characters, since a bare percent sign
    // would match every paper.
    EXPECT_EQ(a.get("/api/paper/list?keyword=" + q, s.token).data()["total"], 0) << x;
    EXPECT_EQ(a.get("/api/paper/list?file_path=" + q, s.token).data()["total"], 0) << x;
    EXPECT_TRUE(a.get("/api/dict/by-type?type=" + q, s.token).data()["list"].empty());
    EXPECT_TRUE(a.get("/api/packages/search?keyword=" + q).data()["list"].empty());
    EXPECT_TRUE(a.get("/api/packages/category/" + q).data()["list"].empty());
    EXPECT_EQ(a.get("/api/auth/wechat/status?state=" + q).data()["status"], "expired");
    EXPECT_NE(a.post("/api/invite/apply", {{"invite_code", x}}, s.token).code(), 0);
    EXPECT_NE(a.post("/api/point/consume", {{"point_type", x}}, s.token).code(), 0);
    EXPECT_NE(
        a.post("/api/orders", {{"package_id", x}, {"payment_method", "alipay"}}, s.token).code(),
        0);
    EXPECT_NE(a.post("/api/orders", {{"package_id", 1}, {"payment_method", x}}, s.token).code(), 0);
    EXPECT_NE(a.get("/api/orders/" + q, s.token).code(), 0);
    EXPECT_NE(a.post("/api/auth/login", {{"phone", x}, {"code", x}}).code(), 0);
    EXPECT_GE(a.form("/pay/confirm", {{"order_no", x}}).status, 400);
    EXPECT_GE(a.form("/ad/complete", {{"ticket", x}}).status, 400);
    EXPECT_GE(a.form("/wechat/connect/confirm", {{"state", x}, {"openid", "wx_ok"}}).status, 400);
    EXPECT_GE(a.get("/api/file/view?filePath=" + q).status, 400);
    // Stored verbatim where text is accepted.
    Reply nick = a.post("/api/auth/profile/update", {{"nickname", x}}, s.token);
    // The limit counts characters, not bytes. The first string has 11 and is stored as it is; the
    // second has 23 and is refused for its length alone.
    if (utf8_length(x) <= 20) {
      ASSERT_EQ(nick.code(), 0) << x;
      EXPECT_EQ(nick.data()["nickname"], x);
    } else {
      EXPECT_NE(nick.code(), 0) << x;  // too long for a nickname, refused as such
    }
    Reply charge =
        a.post("/api/point/consume",
               {{"point_type", "browse"}, {"description", x}, {"related_id", x}}, s.token);
    // Eight strings meet five browse points, so the later charges are refused for lack of points.
    // That is the only refusal accepted here, and it is why the balance checked after the loop is
    // 0.
    if (charge.code() != 0) {
      EXPECT_EQ(charge.msg(), "点数不足");
    }
    std::string no =
        a.post("/api/orders", {{"package_id", 1}, {"payment_method", "alipay"}}, s.token)
            .data()["order_no"];
    // Each order is cancelled with the string as its reason, so the text goes through a write as
    // well and no open orders pile up.
    EXPECT_EQ(a.post("/api/orders/" + no + "/cancel", {{"reason", x}}, s.token).data()["status"],
              5);
  }
  // Nothing was dropped, deleted or rewritten.
  EXPECT_EQ(a.get("/api/paper/list", s.token).data()["total"], 2000);
  EXPECT_EQ(a.get("/api/packages").data()["list"].size(), 4u);
  EXPECT_EQ(a.get("/api/point/info", s.token).data()["browse_points"], 0);
  EXPECT_EQ(a.get("/api/user/profile", s.token).code(), 0);
}

TEST(Envelope, UnknownApiPathsAndMalformedBodies) {
  auto a = api();
  Reply missing = a.get("/api/no/such/thing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.code(), 404);
  EXPECT_TRUE(is_chinese_message(missing));
  auto s = a.sign_in(random_openid());
  // An unfinished object, three JSON values that are not objects, and a member without a value.
  // These answer status 200 with a non-zero code, unlike the unknown path above, where status and
  // code are both 404.
  for (const char* body : {"{", "[]", "\"text\"", "null", "{\"point_type\": }"}) {
    Reply r = a.post_raw("/api/point/consume", body, s.token);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_NE(r.code(), 0) << body;
    EXPECT_TRUE(is_chinese_message(r)) << body;
  }
  EXPECT_EQ(a.get("/").status, 200);
  EXPECT_EQ(a.get("/kefu").status, 200);
}

}  // namespace
}  // namespace lumora::service::testing
