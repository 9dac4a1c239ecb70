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
};

// Parses the command line; returns an error text for the user on bad arguments.
std::optional<std::string> parse_options(int argc, char** argv, Options& options);

}  // namespace lumora::service
