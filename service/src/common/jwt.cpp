/*
 * Issues signed bearer tokens, checks them and loads the secret they are signed with. The string
 * from either loader goes into a Jwt, whose sign and verify both compute the HMAC through mac over
 * the same text: encoded header, dot, encoded payload. The caller passes the current time in, so
 * the class itself reads no clock.
 */
#include "common/jwt.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "common/util.hpp"

namespace lumora::service {

std::string Jwt::mac(std::string_view data) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// With now 1000 and a ttl of 3600 the token carries exp 4600. The random jti, 16 hex digits, makes
// tokens differ even for one user in one second. verify reads the numeric uid, not sub.
std::string Jwt::sign(int64_t user_id, int64_t now, int64_t ttl_seconds) const {
  nlohmann::json payload = {{"sub", std::to_string(user_id)},
                            {"uid", user_id},
                            {"iat", now},
                            {"exp", now + ttl_seconds},
                            {"jti", random_hex(8)}};
  std::string head = base64url(R"({"alg":"HS256","typ":"JWT"})");
  std::string body = base64url(payload.dump());
  std::string signing_input = head + "." + body;
  return signing_input + "." + base64url(mac(signing_input));
}

std::optional<int64_t> Jwt::verify(std::string_view token, int64_t now) const {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = token.find('.', a + 1);
  // Exactly two dots are accepted, so "a.b" and "a.b.c.d" both end here.
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
    return std::nullopt;
  auto header = base64url_decode(token.substr(0, a));
  auto payload = base64url_decode(token.substr(a + 1, b - a - 1));
  auto signature = base64url_decode(token.substr(b + 1));
  if (!header || !payload || !signature) return std::nullopt;
  try {
    auto h = nlohmann::json::parse(*header);
    // Only the algorithm we issue is accepted: no "none", no algorithm switching.
    if (!h.is_object() || !h.contains("alg") || h["alg"] != "HS256") return std::nullopt;
    // The MAC covers the text as received, since JSON written out again could differ in spacing or
    // key order.
    std::string expected = mac(token.substr(0, b));
    // Lengths are compared first because CRYPTO_memcmp reads the same count from both sides. Its
    // running time does not tell where the bytes differ.
    if (expected.size() != signature->size() ||
        CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0)
      return std::nullopt;
    auto p = nlohmann::json::parse(*payload);
    if (!p.is_object() || !p.contains("exp") || !p["exp"].is_number_integer()) return std::nullopt;
    // A token has already expired in the very second that exp names.
    if (now >= p["exp"].get<int64_t>()) return std::nullopt;
    if (!p.contains("uid") || !p["uid"].is_number_integer()) return std::nullopt;
    return p["uid"].get<int64_t>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

std::string read_secret(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string secret = trim(buffer.str());
  // A missing file reads as empty text, so this check catches it too.
  if (secret.size() < 16)
    throw std::runtime_error("the token secret file is unreadable or too short");
  return secret;
}

}  // namespace

std::string load_jwt_secret(const std::filesystem::path& data_dir) {
  // An empty variable counts as unset.
  if (const char* env = std::getenv("LUMORA_JWT_SECRET"); env && *env) {
    if (std::string_view(env).size() < 16)
      throw std::runtime_error("LUMORA_JWT_SECRET must hold at least 16 characters");
    return env;
  }
  auto file = data_dir / "jwt-secret";
  // O_EXCL lets a single process create the file. When it already exists, open fails and the code
  // goes on to read it.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string secret = random_hex(32);
    bool ok = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write the token secret file");
    return secret;
  }
  ::chmod(file.c_str(), 0600);
  return read_secret(file);
}

std::string read_jwt_secret_file(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0)
    throw std::runtime_error("the token secret file " + file.string() + " does not exist");
  if (info.st_mode & (S_IRWXG | S_IRWXO))
    throw std::runtime_error("the token secret file " + file.string() +
                             " must be readable by its owner only (chmod 600)");
  return read_secret(file);
}

}  // namespace lumora::service
