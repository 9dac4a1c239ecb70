// Starts a real lumora-service on a temporary data directory and talks to it over HTTP.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumora::service::testing {

using nlohmann::json;

struct CaseInsensitive {
  bool operator()(const std::string& a, const std::string& b) const;
};
// Field names compare without case, as in HTTP.
using Headers = std::multimap<std::string, std::string, CaseInsensitive>;
using Params = std::vector<std::pair<std::string, std::string>>;

// The secret the test services sign with, so tests can forge tokens of their own.
inline const char* kTestSecret = "test-secret-for-lumora-service-0123456789";

// 2024-03-05 12:00 in Shanghai: far from the day's turn, where the suites start the clock
// so that no test crosses midnight unless it means to.
constexpr int64_t kNoonInShanghai = 1709611200;

std::filesystem::path make_temp_dir(const std::string& prefix);

// The executable as shipped, or the test build whose clock tests can move (see
// testing_service_main.cpp).
enum class Build { kShipped, kTesting };

class ServiceProcess {
 public:
  // Starts the service and waits for its ready line. The test build's clock starts at
  // kNoonInShanghai unless the arguments give --now.
  explicit ServiceProcess(const std::filesystem::path& data_dir,
                          const std::vector<std::string>& extra_args = {},
                          bool with_env_secret = true, Build build = Build::kTesting);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  void stop();
  // SIGKILL: the process ends at once, as in a crash.
  void kill_hard();
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Reply {
  int status = 0;
  json body;  // null when the body is not JSON
  std::string raw;
  Headers headers;
  int code() const {
    return body.is_object() && body.contains("code") ? body["code"].get<int>() : -1;
  }
  const json& data() const { return body.at("data"); }
  std::string msg() const { return body.value("msg", ""); }
  std::string header(const std::string& key) const {
    auto it = headers.find(key);
    return it == headers.end() ? "" : it->second;
  }
};

class Api {
 public:
  // Each request may take `timeout_seconds` in all.
  explicit Api(int port, long timeout_seconds = 20) : port_(port), timeout_(timeout_seconds) {}
  Reply get(const std::string& path, const std::string& token = "",
            const Headers& headers = {}) const;
  Reply post(const std::string& path, const json& body, const std::string& token = "") const;
  Reply post_raw(const std::string& path, const std::string& body, const std::string& token,
                 const std::string& content_type = "application/json") const;
  Reply put(const std::string& path, const json& body, const std::string& token = "") const;
  Reply del(const std::string& path, const std::string& token = "") const;
  Reply form(const std::string& path, const Params& params) const;
  Reply options(const std::string& path, const Headers& headers) const;
  Reply head(const std::string& path) const;
  // Any method and target, sent as written (no dot segments resolved).
  Reply send(const std::string& method, const std::string& target, const Headers& headers = {},
             const std::string& body = "", const std::string& content_type = "") const;

  // The test build's clock.
  int64_t clock_now() const;
  void set_clock(int64_t unix_seconds) const;
  void advance_clock(int64_t seconds) const;

  struct Session {
    std::string token;
    json user;
    bool is_new = false;
  };
  // Signs in through the WeChat session and the simulated phone page.
  Session sign_in(const std::string& openid, const std::string& nickname = "") const;

 private:
  int port_;
  long timeout_;
};

// Runs the shipped executable with these arguments to its end; returns its exit status and
// what it printed.
int run_service_command(const std::vector<std::string>& args, std::string& output);

std::string random_openid();
// base64url-encoded JWT with the given header and payload, signed with `secret`.
std::string forge_token(const json& header, const json& payload, const std::string& secret);
std::string url_encode(const std::string& text);

}  // namespace lumora::service::testing
