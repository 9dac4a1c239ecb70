// The service's command line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora::service {

struct Options {
  int port = 0;
  std::filesystem::path data_dir;
  size_t papers = 2000;
  bool papers_given = false;
  std::vector<std::string> allowed_origins;
  // Host names the service answers to besides its own addresses (127.0.0.1, localhost, [::1]),
  // lower-cased: the names a proxy in front of it is reached by.
  std::vector<std::string> public_names;

  // The store: a postgresql:// address, or empty for SQLite in the data directory.
  std::string database;
  size_t db_pool = 8;
  // The token secret shared by every instance; empty for LUMORA_JWT_SECRET or the data
  // directory's own secret file.
  std::filesystem::path jwt_secret_file;
  // The files directory (generated documents and the imported files' content store);
  // empty for "files" in the data directory. Instances on several machines share one.
  std::filesystem::path files_dir;
};

// The data and store options that the service and its subcommands share: "" when argv[i]
// was one (i then moves past its value), nothing when it is none, the error text otherwise.
std::optional<std::string> parse_shared_option(int argc, char** argv, int& i, Options& options);

// Parses the command line; returns an error text for the user on bad arguments.
std::optional<std::string> parse_options(int argc, char** argv, Options& options);

}  // namespace lumora::service
