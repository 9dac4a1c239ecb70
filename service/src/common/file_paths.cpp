/*
 * Picks content types by file extension and turns request path segments into real files below a
 * root directory. static_segments decodes the segments first; resolve_below then checks each one,
 * and checks the resolved path again, because a symbolic link can lead elsewhere.
 */
#include "common/file_paths.hpp"

#include "common/util.hpp"

namespace lumora::service {

std::string content_type_for(std::string_view file_name) {
  std::string name = ascii_lower(file_name);
  // Only the last extension counts: "a.tar.PDF" is a pdf, while a name with no dot falls through
  // to application/octet-stream.
  auto ext_pos = name.rfind('.');
  std::string ext = ext_pos == std::string::npos ? "" : name.substr(ext_pos + 1);
  if (ext == "pdf") return "application/pdf";
  if (ext == "docx")
    return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (ext == "doc") return "application/msword";
  if (ext == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (ext == "pptx")
    return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  return "application/octet-stream";
}

std::optional<std::filesystem::path> resolve_below(const std::filesystem::path& root,
                                                   const std::vector<std::string>& segments) {
  if (segments.empty()) return std::nullopt;
  std::filesystem::path path = root;
  for (const std::string& s : segments) {
    // The explicit length 4 keeps the NUL in the set; without it the string would end at the
    // colon.
    if (s.empty() || s == "." || s == ".." ||
        s.find_first_of(std::string("/\\:\0", 4)) != std::string::npos || !valid_utf8(s))
      return std::nullopt;
    path /= s;
  }
  std::error_code ec;
  auto real_root = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // Resolves symbolic links and fails when the path does not exist, so a missing file also ends
  // here.
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  // For root /d/files, a link to /d/other/x gives "../other/x" and is refused.
  auto rel = real.lexically_relative(real_root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  // Turns away directories, including the root itself reached through a link.
  if (!std::filesystem::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::optional<std::vector<std::string>> static_segments(std::string_view path) {
  std::vector<std::string> segments;
  for (const std::string& raw : split(path, '/')) {
    auto decoded = percent_decode(raw);
    if (!decoded) return std::nullopt;
    segments.push_back(*decoded);
  }
  return segments;
}

}  // namespace lumora::service
