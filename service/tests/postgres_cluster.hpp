// A throwaway PostgreSQL server for the tests: initdb into a temporary folder, listening on
// a Unix socket in that folder only, run as an unprivileged user when the tests run as
// root. One server per test process, started on first use and stopped when the process
// ends; each caller gets a database of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace lumora::service::testing {

class PostgresCluster {
 public:
  // Nothing to start when PostgreSQL's programs are not installed.
  static bool available();
  // The process's server, started on first use.
  static PostgresCluster& shared();
  ~PostgresCluster();

  // A new empty database; returns its postgresql:// address.
  std::string fresh_database();
  // The server's Unix socket folder.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  PostgresCluster();
  std::string address(const std::string& database) const;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int databases_ = 0;
};

// The engine a suite runs on: LUMORA_TEST_ENGINE=postgres picks PostgreSQL.
bool testing_on_postgres();

}  // namespace lumora::service::testing
