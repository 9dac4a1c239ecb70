#pragma once

#include <string>
#include <string_view>

namespace lumora::host {

// Parses `document` as HTML and serialises it again with `scripts` (already-formed elements,
// in order) as the first children of <head>, ahead of its existing content.
std::string insert_head_scripts(std::string_view document, std::string_view scripts);

}  // namespace lumora::host
