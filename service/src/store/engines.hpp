// The two engines behind Db; only db.cpp and the engines see this.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/db.hpp"

namespace lumora::service {

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file);
std::unique_ptr<Connection> open_postgres(const std::string& address);

// The schema, one entry per version; entries are never edited once shipped.
const std::vector<const char*>& sqlite_migrations();
const std::vector<const char*>& postgres_migrations();

}  // namespace lumora::service
