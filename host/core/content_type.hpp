#pragma once

#include <optional>
#include <string_view>

namespace lumora::host {

// The content type for a file name's extension (lower-cased), if the table lists it.
std::optional<std::string_view> content_type_for_extension(std::string_view file_name);

// A content type recognised from the first 512 bytes, if any signature matches.
std::optional<std::string_view> sniff_content_type(std::string_view data);

}  // namespace lumora::host
