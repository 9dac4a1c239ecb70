// Bearer tokens: JWT signed with HMAC-SHA256. The secret is a setting of the
// installation, never part of the code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::service {

class Jwt {
 public:
  explicit Jwt(std::string secret) : secret_(std::move(secret)) {}
  std::string sign(int64_t user_id, int64_t now, int64_t ttl_seconds) const;
  // The user id of a well-formed, correctly signed HS256 token that has not expired.
  std::optional<int64_t> verify(std::string_view token, int64_t now) const;

 private:
  std::string mac(std::string_view data) const;
  std::string secret_;
};

// LUMORA_JWT_SECRET when set, else the secret file in the data directory, created with a
// fresh random value (mode 0600) on first start.
std::string load_jwt_secret(const std::filesystem::path& data_dir);
// The secret in a file the operator made (shared by several instances): it must exist,
// hold 16 characters or more and be readable by its owner only.
std::string read_jwt_secret_file(const std::filesystem::path& file);

}  // namespace lumora::service
