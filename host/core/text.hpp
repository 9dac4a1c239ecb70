#pragma once

#include <algorithm>
#include <string_view>

namespace lumora::host {

// Case-insensitive for ASCII letters only, as URL schemes, host names and header names are.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace lumora::host
