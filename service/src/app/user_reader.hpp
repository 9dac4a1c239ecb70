// Whether a user exists, asked on every authenticated request. Each serving thread reads
// through its own read-only connection (the database is in WAL mode), so the check never
// waits on the lock that the writing connection is held under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumora::service {

class UserReader {
 public:
  explicit UserReader(std::filesystem::path database) : database_(std::move(database)) {}

  // Nothing when this thread's connection cannot answer; the caller then asks the main one.
  std::optional<bool> user_exists(int64_t user_id) const;

 private:
  std::filesystem::path database_;
};

}  // namespace lumora::service
