// The page templates under pages/templates, compiled in by the build.
#pragma once

#include <span>
#include <string_view>

namespace lumora::service {

struct EmbeddedFile {
  std::string_view name;  // file name, e.g. "layout.html"
  std::string_view text;
};

// Implemented by the source the build generates from the templates directory.
std::span<const EmbeddedFile> embedded_templates();

}  // namespace lumora::service
