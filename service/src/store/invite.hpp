// Invitation codes and the simulated WeChat phone's actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumora::service {

class Db;

// Binds a friend's invitation code to the user and credits the friend; the error text
// for the user otherwise. The caller holds a transaction.
std::optional<std::string> apply_invite(Db& db, int64_t user_id, const std::string& code,
                                        int64_t now);

std::optional<std::string> wechat_scan(Db& db, const std::string& state);
std::optional<std::string> wechat_confirm(Db& db, const std::string& state,
                                          const std::string& openid, const std::string& nickname,
                                          int64_t& user_id, bool& is_new);
std::string wechat_login_code(Db& db, const std::string& state);

}  // namespace lumora::service
