// Sign-in sessions: the WeChat QR session the client polls and the phone confirms, and
// the text-message codes of the phone sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumora::service {

class Locked;
class Tx;

constexpr int64_t kWechatSessionSeconds = 600;
constexpr int64_t kSmsCodeSeconds = 300;
constexpr int64_t kSmsResendSeconds = 60;
constexpr int64_t kSmsMaxAttempts = 5;

struct WechatSession {
  std::string status;  // "waiting", "scanned", "confirmed" or "expired"
  int64_t expires_at = 0;
  std::optional<int64_t> user_id;
  bool is_new = false;
  std::string login_code;  // "" once used
};

// A new waiting session; returns its state. Sessions a day past their end are dropped.
std::string open_wechat_session(Locked& db, int64_t now);
// Nothing for a malformed or unknown state; a session past its end reads "expired".
std::optional<WechatSession> wechat_session(Locked& db, const std::string& state, int64_t now);
// The phone scanned the code; the error text for the phone otherwise.
std::optional<std::string> wechat_scan(Locked& db, const std::string& state, int64_t now);
struct WechatConfirmed {
  int64_t user_id = 0;
  bool is_new = false;
};
// The phone confirmed as `openid`: signs the user up on first sight and hands the
// session a one-time sign-in code. `error` gets the text for the phone otherwise.
std::optional<WechatConfirmed> wechat_confirm(Tx& db, const std::string& state,
                                              const std::string& openid,
                                              const std::string& nickname, int64_t now,
                                              std::string& error);
// The confirmed session whose one-time code this is; the code is used up.
std::optional<WechatSession> use_wechat_login_code(Locked& db, const std::string& state,
                                                   const std::string& code, int64_t now);

// A fresh code for the phone, or nothing when the last one went out too recently.
std::optional<std::string> send_sms_code(Locked& db, const std::string& phone, int64_t now);
struct SmsSignIn {
  int64_t user_id = 0;
  bool is_new = false;
};
// Checks the code (counting wrong tries) and signs the phone's user in, or up.
std::optional<SmsSignIn> sms_sign_in(Tx& db, const std::string& phone, const std::string& code,
                                     int64_t now);
// The phone's unexpired code, as its inbox shows it.
std::optional<std::string> sms_code_for(Locked& db, const std::string& phone, int64_t now);

}  // namespace lumora::service
