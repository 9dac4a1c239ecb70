// Stored files: content types and safe resolution below the files directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::service {

std::string content_type_for(std::string_view file_name);

// The decoded segments of a raw /static/ path (what follows "/static/"). The raw path is
// split before decoding so that an encoded "/" stays inside its segment; nothing for a
// broken escape.
std::optional<std::vector<std::string>> static_segments(std::string_view path);

// A file strictly inside `root` named by already-decoded path segments; nothing for any
// segment that could leave it (empty, ".", "..", separators, NUL) or a file outside it.
std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root,
                                                   const std::vector<std::string>& segments);

}  // namespace lumora::service
