/*
 * Runs the service as a child process and drives it over HTTP. ServiceProcess forks the
 * executable, learns its port from the first line it prints and ends it on destruction; Api sends
 * its requests to that port. Each verb goes through Api::send, which turns one libcurl transfer
 * into a Reply, and sign-in and the clock calls are built on those verbs, so they need a live
 * service. The folder, random id and token helpers need none.
 */
#include "harness.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>

#include "common/util.hpp"

namespace lumora::service::testing {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  // mkdtemp writes the final name over the six X's, so the pattern must be a mutable string; it is
  // then the path returned. The folder exists from here on and removing it is the caller's job.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

ServiceProcess::ServiceProcess(const std::filesystem::path& data_dir,
                               const std::vector<std::string>& extra_args, bool with_env_secret,
                               Build build) {
  int out[2];
  // O_CLOEXEC keeps both descriptors out of the executed service. The copy dup2 puts on its stdout
  // lacks the flag, so that is the one write end it keeps.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {
      build == Build::kShipped ? LUMORA_SERVICE_BINARY : LUMORA_TESTING_SERVICE_BINARY, "--port",
      "0", "--data-dir", data_dir.string()};
  // Only an element equal to "--now" counts as given, and the shipped build is not handed the
  // option here.
  if (build == Build::kTesting &&
      std::find(extra_args.begin(), extra_args.end(), "--now") == extra_args.end())
    args.insert(args.end(), {"--now", std::to_string(kNoonInShanghai)});
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The service ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], STDOUT_FILENO);
    // The variable is removed rather than left alone, so a value in the tester's own environment
    // does not reach the service.
    if (with_env_secret)
      setenv("LUMORA_JWT_SECRET", kTestSecret, 1);
    else
      unsetenv("LUMORA_JWT_SECRET");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers the fork
    // copied from the test process.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of output from a service
  // that died early.
  close(out[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The 60 seconds cover the whole wait: each turn polls only for what is left, so output arriving
  // in pieces does not extend it.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  const std::string prefix = "lumora-service listening on http://127.0.0.1:";
  // A constructor that throws gets no destructor call, so the child has to be stopped and reaped
  // here.
  if (line.rfind(prefix, 0) != 0) {
    stop();
    throw std::runtime_error("lumora-service did not start: " + line);
  }
  // stoi stops at the first character that is not a digit, so "43127\n" gives 43127.
  port_ = std::stoi(line.substr(prefix.size()));
}

ServiceProcess::~ServiceProcess() { stop(); }

// Returns only once the child is reaped, so another service can then open the same data. The pid
// of -1 makes a second call, such as the destructor's, do nothing; kill with -1 would signal every
// process it may reach.
void ServiceProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Goes through the shell to merge stderr into the same stream. The text is appended to `output`,
// which is not cleared first; -1 means the shell did not start or did not exit normally.
int run_service_command(const std::vector<std::string>& args, std::string& output) {
  std::string command = LUMORA_SERVICE_BINARY;
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[256];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServiceProcess::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool CaseInsensitive::operator()(const std::string& a, const std::string& b) const {
  return ascii_lower(a) < ascii_lower(b);
}

namespace {

// The tests' client is libcurl: an HTTP stack independent of the one under test.
size_t collect_body(char* data, size_t size, size_t count, void* out) {
  // libcurl aborts the transfer when a callback reports fewer bytes than it was handed, so both
  // callbacks return the full size.
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* out) {
  auto& headers = *static_cast<Headers*>(out);
  std::string line(data, size * count);
  // A new status line (after 100 Continue or a redirect) starts a new set of fields.
  if (line.rfind("HTTP/", 0) == 0) headers.clear();
  // Splits at the first colon, so a value may hold more of them, as a URL does. The status line
  // and the closing blank line have none and add nothing.
  auto colon = line.find(':');
  if (colon != std::string::npos)
    headers.emplace(line.substr(0, colon), trim(line.substr(colon + 1)));
  return size * count;
}

Headers with_token(const std::string& token, Headers headers = {}) {
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return headers;
}

std::string form_body(const Params& params) {
  std::string body;
  for (const auto& [k, v] : params) {
    // Keys and values are encoded but the separators are not: {a,1},{b,2} gives "a=1&b=2".
    if (!body.empty()) body += '&';
    body += percent_encode(k);
    body += '=';
    body += percent_encode(v);
  }
  return body;
}

}  // namespace

// A failed transfer does not throw: status stays 0, and a body that does not parse leaves `body`
// null, for which code() gives -1.
Reply Api::send(const std::string& method, const std::string& target, const Headers& headers,
                const std::string& body, const std::string& content_type) const {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Reply r;
  CURL* curl = curl_easy_init();
  if (!curl) return r;
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this libcurl would shorten "/static/../x" to "/x" before sending.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // HEAD needs its own option: with the method name alone libcurl would wait for a body that never
  // comes.
  if (method == "HEAD")
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (method != "GET")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // POST and PUT set a body even when it is empty. libcurl keeps the pointer without copying, so
  // `body` must outlive the transfer; the explicit size lets it hold zero bytes.
  if (method == "POST" || method == "PUT" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_slist* fields = nullptr;
  for (const auto& [k, v] : headers) fields = curl_slist_append(fields, (k + ": " + v).c_str());
  if (!content_type.empty())
    fields = curl_slist_append(fields, ("Content-Type: " + content_type).c_str());
  // A field with no value removes it: libcurl would otherwise add "Expect: 100-continue" to larger
  // bodies and wait for the interim answer.
  fields = curl_slist_append(fields, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, fields);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.raw);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  if (curl_easy_perform(curl) == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    r.status = static_cast<int>(status);
  }
  curl_slist_free_all(fields);
  curl_easy_cleanup(curl);
  try {
    r.body = json::parse(r.raw);
  } catch (const std::exception&) {
    r.body = nullptr;
  }
  return r;
}

Reply Api::get(const std::string& path, const std::string& token, const Headers& headers) const {
  return send("GET", path, with_token(token, headers));
}

Reply Api::post(const std::string& path, const json& body, const std::string& token) const {
  return post_raw(path, body.dump(), token);
}

Reply Api::post_raw(const std::string& path, const std::string& body, const std::string& token,
                    const std::string& content_type) const {
  return send("POST", path, with_token(token), body, content_type);
}

Reply Api::put(const std::string& path, const json& body, const std::string& token) const {
  return send("PUT", path, with_token(token), body.dump(), "application/json");
}

Reply Api::del(const std::string& path, const std::string& token) const {
  return send("DELETE", path, with_token(token));
}

Reply Api::form(const std::string& path, const Params& params) const {
  return send("POST", path, {}, form_body(params), "application/x-www-form-urlencoded");
}

Reply Api::options(const std::string& path, const Headers& headers) const {
  return send("OPTIONS", path, headers);
}

Reply Api::head(const std::string& path) const { return send("HEAD", path); }

int64_t Api::clock_now() const { return get("/test/clock").data().at("now").get<int64_t>(); }

void Api::set_clock(int64_t unix_seconds) const {
  // The code is also nonzero, at -1, when the request failed or the answer was not JSON with a
  // code.
  if (post("/test/clock", {{"now", unix_seconds}}).code() != 0)
    throw std::runtime_error("the clock did not move: is this the test build?");
}

void Api::advance_clock(int64_t seconds) const {
  if (post("/test/clock", {{"advance", seconds}}).code() != 0)
    throw std::runtime_error("the clock did not move: is this the test build?");
}

// The state from the first call ties the steps together, and they must run in this order. The scan
// and confirm replies are not examined; a failure there shows as a status other than "confirmed".
Api::Session Api::sign_in(const std::string& openid, const std::string& nickname) const {
  Reply qr = get("/api/auth/wechat/qrcode");
  std::string state = qr.data().at("state");
  form("/wechat/connect/scan", {{"state", state}});
  form("/wechat/connect/confirm", {{"state", state}, {"openid", openid}, {"nickname", nickname}});
  Reply status = get("/api/auth/wechat/status?state=" + state);
  const json& d = status.data();
  if (d.at("status") != "confirmed") throw std::runtime_error("sign-in not confirmed");
  return {d.at("token"), d.at("user"), d.at("IsNewUser")};
}

std::string random_openid() {
  static std::mt19937_64 rng(std::random_device{}());
  return "wx_test_" + std::to_string(rng());
}

// The signature is HMAC-SHA256 over the two encoded parts and the dot, whatever algorithm the
// header names, so a test can make the two disagree.
std::string forge_token(const json& header, const json& payload, const std::string& secret) {
  std::string input = base64url(header.dump()) + "." + base64url(payload.dump());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &len);
  return input + "." + base64url(std::string(reinterpret_cast<char*>(out), len));
}

std::string url_encode(const std::string& text) { return percent_encode(text); }

}  // namespace lumora::service::testing
