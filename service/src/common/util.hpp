// Small helpers shared by the service: time in the service's zone, random tokens,
// encodings and HTML escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::service {

// Calendar days follow Asia/Shanghai (UTC+8, no daylight saving time).
constexpr int64_t kZoneOffsetSeconds = 8 * 3600;

int64_t now_seconds();
// Day number (days since 1970-01-01) of the given instant in Asia/Shanghai.
int64_t shanghai_day(int64_t unix_seconds);
// "2024-03-05T09:07:00+08:00": every web engine parses this form.
std::string iso_time(int64_t unix_seconds);
std::string compact_time(int64_t unix_seconds);  // "20240305090700"

std::string random_bytes(size_t count);
std::string random_hex(size_t bytes);
// Uniform integer in [0, bound) from the system's cryptographic generator.
uint64_t random_below(uint64_t bound);
std::string random_digits(size_t count);

std::string hex(std::string_view bytes);
std::string base64(std::string_view bytes);
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// Percent-decoding of one URL component; "+" stays "+" (paths) unless plus_is_space.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);
std::string percent_encode(std::string_view text);
std::string html_escape(std::string_view text);

std::string trim(std::string_view text);
// Text a person should not be able to store: not UTF-8, longer than `max_chars`
// characters, or holding control characters.
bool bad_text(std::string_view text, size_t max_chars);
std::string ascii_lower(std::string_view text);
bool valid_utf8(std::string_view text);
size_t utf8_length(std::string_view text);
std::vector<uint32_t> utf8_codepoints(std::string_view text);

// Splits at every separator; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char separator);

std::string format_size(uint64_t bytes);  // "86.4 KB"

// A whole number of at least 1 written in plain digits (surrounding blanks allowed).
std::optional<int64_t> parse_positive(std::string_view text);

}  // namespace lumora::service
