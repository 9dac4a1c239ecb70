// The service process: shared state, authentication and the HTTP server that the
// routes and pages are registered on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "app/clock.hpp"
#include "app/options.hpp"
#include "app/router.hpp"
#include "app/user_reader.hpp"
#include "common/jwt.hpp"
#include "http/server.hpp"
#include "store/catalogue.hpp"
#include "store/db.hpp"

namespace boost::asio {
class thread_pool;
}

namespace lumora::service {

// As many serving threads as the machine runs at once (two at least, so that a handler
// waiting on the database lock does not stop every answer).
unsigned serving_threads();

class Service {
 public:
  // Opens (or creates) the data directory, its database and the demo catalogue.
  Service(Options options, const Clock& clock);
  ~Service();

  // Binds 127.0.0.1, prints the ready line and serves until stop().
  bool run();
  // Graceful: accepts nothing new, lets the requests in flight finish (a few seconds at
  // most), then stops.
  void stop();

  Db& db() { return *db_; }
  int64_t now() const { return clock_.now(); }
  // The catalogue as last loaded; hold the pointer for as long as its papers are used.
  std::shared_ptr<const Catalogue> catalogue() const { return std::atomic_load(&catalogue_); }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  // "http://127.0.0.1:PORT": the address of this service in links it hands out.
  const std::string& origin() const { return origin_; }
  const std::set<std::string>& allowed_origins() const { return allowed_origins_; }
  Router& http() { return router_; }

  // The signed-in user of a request: a valid token of a user that exists. Nothing after
  // answering 401.
  std::optional<int64_t> authenticate(const Request& req, Response& res) const;
  std::string issue_token(int64_t user_id) const;

  // Answers with the paper's own document in place: `answer` gets its path, or nothing when
  // the paper is served from a shared document. A document not written yet is generated on
  // the service's one document worker, which then finishes the answer, so that no serving
  // thread waits for it and generation's memory stays with one thread.
  using DocumentAnswer = std::function<void(Response&, std::optional<std::filesystem::path>)>;
  void with_paper_document(const Paper& paper, Response& res, DocumentAnswer answer);

 private:
  void handle(const http::Request& raw, Response& res);
  // The request names this service: one of its own addresses or a configured public name.
  bool own_host(const http::Request& raw) const;
  std::optional<bool> known_user(int64_t user_id) const;
  void remember_user(int64_t user_id) const;
  Options options_;
  const Clock& clock_;
  std::filesystem::path files_dir_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<UserReader> users_;
  std::unique_ptr<Jwt> jwt_;
  std::shared_ptr<const Catalogue> catalogue_;
  // Reloads the catalogue when another instance (or a command) changed it.
  void watch_catalogue();
  std::string catalogue_version_;
  std::thread catalogue_watcher_;
  std::mutex watcher_mutex_;
  std::condition_variable watcher_wake_;
  bool watcher_stop_ = false;
  std::vector<std::shared_ptr<const Catalogue>> retired_catalogues_;
  // On PostgreSQL: users seen to exist in the last seconds, so that a request does not wait
  // on a round trip to the database just to learn that again.
  mutable std::mutex known_users_mutex_;
  mutable std::unordered_map<int64_t, int64_t> known_users_;  // id -> steady seconds seen
  std::string origin_;
  std::set<std::string> allowed_origins_;
  std::set<std::string> host_names_;
  Router router_;
  http::Server server_;
  // Declared after the server: it stops (finishing the running job) before the server goes.
  std::unique_ptr<boost::asio::thread_pool> documents_;
  // Requests inside a handler, which a graceful stop lets finish.
  std::atomic<int> in_flight_{0};
  std::atomic<bool> draining_{false};
};

}  // namespace lumora::service
