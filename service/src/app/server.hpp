// The service process: shared state, authentication and the HTTP server that the
// routes and pages are registered on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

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
  void stop();

  Db& db() { return *db_; }
  int64_t now() const { return clock_.now(); }
  const Catalogue& catalogue() const { return catalogue_; }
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
  Options options_;
  const Clock& clock_;
  std::filesystem::path files_dir_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<UserReader> users_;
  std::unique_ptr<Jwt> jwt_;
  Catalogue catalogue_;
  std::string origin_;
  std::set<std::string> allowed_origins_;
  std::set<std::string> host_names_;
  Router router_;
  http::Server server_;
  // Declared after the server: it stops (finishing the running job) before the server goes.
  std::unique_ptr<boost::asio::thread_pool> documents_;
};

}  // namespace lumora::service
