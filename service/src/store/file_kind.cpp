#include "store/file_kind.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/util.hpp"

namespace lumora::service {

namespace {

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool read_at(int fd, void* out, size_t count, uint64_t offset) {
  auto* p = static_cast<char*>(out);
  while (count > 0) {
    ssize_t n = ::pread(fd, p, count, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// The kind of an office zip from the names in its central directory.
ContentKind zip_kind(int fd, uint64_t size) {
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  uint64_t tail_size = std::min<uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(tail_size);
  if (tail_size < 22 || !read_at(fd, tail.data(), tail_size, size - tail_size))
    return ContentKind::kZip;
  size_t at = tail_size - 22;
  for (;; --at) {
    if (std::memcmp(&tail[at], "PK\x05\x06", 4) == 0) break;
    if (at == 0) return ContentKind::kZip;
  }
  uint64_t dir_size = le32(&tail[at + 12]);
  uint64_t dir_offset = le32(&tail[at + 16]);
  // A directory of a few MB lists far more parts than any document has.
  if (dir_offset + dir_size > size || dir_size > (8u << 20)) return ContentKind::kZip;
  std::vector<unsigned char> dir(dir_size);
  if (!read_at(fd, dir.data(), dir_size, dir_offset)) return ContentKind::kZip;
  bool word = false, sheet = false, slides = false;
  for (size_t p = 0; p + 46 <= dir.size();) {
    if (std::memcmp(&dir[p], "PK\x01\x02", 4) != 0) break;
    size_t name_len = le16(&dir[p + 28]), extra_len = le16(&dir[p + 30]),
           comment_len = le16(&dir[p + 32]);
    if (p + 46 + name_len > dir.size()) break;
    std::string_view name(reinterpret_cast<const char*>(&dir[p + 46]), name_len);
    word |= name == "word/document.xml";
    sheet |= name == "xl/workbook.xml";
    slides |= name == "ppt/presentation.xml";
    p += 46 + name_len + extra_len + comment_len;
  }
  return word     ? ContentKind::kDocx
         : sheet  ? ContentKind::kXlsx
         : slides ? ContentKind::kPptx
                  : ContentKind::kZip;
}

const char* kind_word(ContentKind kind) {
  switch (kind) {
    case ContentKind::kPdf:
      return "pdf";
    case ContentKind::kDocx:
      return "docx";
    case ContentKind::kXlsx:
      return "xlsx";
    case ContentKind::kPptx:
      return "pptx";
    case ContentKind::kZip:
      return "zip";
    case ContentKind::kOle2:
      return "doc";
    case ContentKind::kUnknown:
      break;
  }
  return "";
}

std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Which pane the client shows for a type word: it draws PDF and DOCX and refuses the rest.
std::string_view viewer_for(std::string_view word) {
  return word == "pdf" || word == "docx" ? word : "refused";
}

// Extensions whose files carry a signature this check knows.
bool signed_extension(std::string_view ext) {
  return ext == "pdf" || ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "doc";
}

}  // namespace

ContentKind detect_content_kind(int fd, uint64_t size) {
  unsigned char head[8] = {};
  if (size < 5 || !read_at(fd, head, std::min<uint64_t>(size, 8), 0)) return ContentKind::kUnknown;
  if (std::memcmp(head, "%PDF-", 5) == 0) return ContentKind::kPdf;
  if (size >= 8 && std::memcmp(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0)
    return ContentKind::kOle2;
  if (std::memcmp(head, "PK\x03\x04", 4) == 0) return zip_kind(fd, size);
  return ContentKind::kUnknown;
}

std::string name_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  return dot == std::string_view::npos ? "" : ascii_lower(file_name.substr(dot + 1));
}

TypeDecision decide_type(std::string_view file_name, ContentKind kind) {
  std::string ext = name_extension(file_name);
  std::string real = kind_word(kind);
  bool agrees = false;
  switch (kind) {
    case ContentKind::kPdf:
    case ContentKind::kDocx:
    case ContentKind::kXlsx:
    case ContentKind::kPptx:
      agrees = ext == real;
      break;
    case ContentKind::kOle2:
      // The compound file holds old Excel and PowerPoint files as well as Word's.
      agrees = ext == "doc" || (!ext.empty() && !signed_extension(ext));
      break;
    case ContentKind::kZip:
    case ContentKind::kUnknown:
      agrees = !signed_extension(ext);
      break;
  }
  if (agrees) return {ext, "", ""};
  std::string named = ext.empty() ? "a name without extension" : "the extension ." + ext;
  if (real.empty()) return {"", "the content is not " + upper(ext) + " despite " + named, ""};
  std::string is = "the content is " + upper(real) + " but the name has " + named;
  // Catalogued under its real type only where the client's pane, picked by the name, is
  // the one the content needs.
  if (viewer_for(ext) == viewer_for(real)) return {real, "", is + "; catalogued as " + real};
  return {"", is + ", which the client would not open as " + upper(real), ""};
}

}  // namespace lumora::service
