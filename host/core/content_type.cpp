/*
 * Names a content type in two independent ways, from a file name's extension through a fixed table
 * or from the leading bytes of its data. Both lookups return views of string literals, so a result
 * stays valid for the life of the program, and both return nothing when undecided, which leaves
 * the fallback to the caller. The byte test runs from specific to general: HTML tags, magic
 * numbers, XML, and last a plain text check that would otherwise swallow the textual formats
 * before it.
 */
#include "core/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace lumora::host {

namespace {

// Keys keep their dot and are lower case, because the lookup compares them with a lowered
// extension that still has its dot. The array size is spelled out, so it changes with the number
// of rows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

// substr clamps to the data's length, so data shorter than the prefix compares unequal instead of
// being read past its end.
bool starts_with(std::string_view data, std::string_view prefix) {
  return data.substr(0, prefix.size()) == prefix;
}

bool is_ws(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Case-insensitive "<tag" followed by a space or '>' after leading whitespace.
bool html_signature(std::string_view data) {
  static constexpr std::array<std::string_view, 17> kTags{"<!doctype html",
                                                          "<html",
                                                          "<head",
                                                          "<script",
                                                          "<iframe",
                                                          "<h1",
                                                          "<div",
                                                          "<font",
                                                          "<table",
                                                          "<a",
                                                          "<style",
                                                          "<title",
                                                          "<b",
                                                          "<body",
                                                          "<br",
                                                          "<p",
                                                          "<!--"};
  size_t i = 0;
  while (i < data.size() && is_ws(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  for (auto tag : kTags) {
    // One byte beyond the tag must exist, since data[tag.size()] is read below.
    if (data.size() <= tag.size()) continue;
    bool match = std::equal(tag.begin(), tag.end(), data.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    char next = data[tag.size()];
    // The following byte keeps a short tag from matching a longer one: for "<body>", "<b" sees 'o'
    // and fails, then "<body" sees '>' and matches. A comment opener may be followed by anything.
    if (match && (tag == "<!--" || next == ' ' || next == '>')) return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, as do bytes from 0x20
// up, so UTF-8 is not taken for binary. Empty data is not binary either.
bool looks_binary(std::string_view data) {
  return std::any_of(data.begin(), data.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
  });
}

}  // namespace

std::optional<std::string_view> content_type_for_extension(std::string_view file_name) {
  // The directory part is cut first, so the dot in "a.b/c" is not taken for an extension.
  // "x/Photo.JPG" gives ".JPG", then ".jpg", then image/jpeg.
  auto slash = file_name.rfind('/');
  auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(base.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kByExtension)
    if (e == ext) return type;
  return std::nullopt;
}

std::optional<std::string_view> sniff_content_type(std::string_view data) {
  data = data.substr(0, 512);
  if (html_signature(data)) return "text/html; charset=utf-8";
  // Signatures that begin with a zero byte pass their length, because a view built from a bare
  // literal ends at the first zero.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kMagic{{
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {std::string_view("\x00\x61\x73\x6d", 4), "application/wasm"},
      {"\x1f\x8b\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {"OggS\x00", "application/ogg"},
  }};
  for (const auto& [magic, type] : kMagic)
    if (starts_with(data, magic)) return type;
  // RIFF is a container shared by several formats; the form name sits at offset 8, after a
  // four-byte size. The length test comes first because substr(8) throws on data shorter than
  // that.
  if (data.size() >= 12 && starts_with(data, "RIFF") && data.substr(8, 4) == "WEBP")
    return "image/webp";
  if (starts_with(data, "<?xml")) return "text/xml; charset=utf-8";
  // A UTF-8 byte order mark settles for text even when control bytes follow.
  if (starts_with(data, "\xef\xbb\xbf") || !looks_binary(data)) return "text/plain; charset=utf-8";
  return std::nullopt;
}

}  // namespace lumora::host
