// What a file is, from its bytes, and the type word the catalogue gives it. The client picks
// its viewer from the name's extension alone, so a file whose bytes contradict its name is
// only catalogued where the client would still treat it right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::service {

enum class ContentKind { kUnknown, kPdf, kDocx, kXlsx, kPptx, kZip, kOle2 };

// Reads the head of the open file and, for a zip, its central directory (never more than
// the directory's size); the file offset is left alone.
ContentKind detect_content_kind(int fd, uint64_t size);

struct TypeDecision {
  std::string style;  // the type word, when the file is catalogued
  std::string skip;   // why not, otherwise
  std::string note;   // a contradiction that was still catalogued
};

// The lower-cased text after the last "." of the name; "" without one.
std::string name_extension(std::string_view file_name);
TypeDecision decide_type(std::string_view file_name, ContentKind kind);

}  // namespace lumora::service
