/*
 * Supplies the service's helpers for time, randomness, encodings and text checks. Apart from the
 * clock and the random generator, results depend on the arguments alone. The random functions all
 * draw through random_bytes, which throws when the generator fails, and the text checks rest on
 * utf8_codepoints. Decoders and parse_positive report bad input as nullopt, whereas
 * utf8_codepoints reports it as an empty vector.
 */
#include "common/util.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace lumora::service {

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t shanghai_day(int64_t unix_seconds) {
  int64_t local = unix_seconds + kZoneOffsetSeconds;
  // Division truncates towards zero, so negative times are shifted first to round down: local -1
  // gives -86400 / 86400 = day -1, not day 0.
  return local >= 0 ? local / 86400 : (local - 86399) / 86400;
}

static std::tm shanghai_tm(int64_t unix_seconds) {
  // The offset is added before the UTC conversion, so the fields read as Shanghai wall-clock time
  // whatever zone the host is set to.
  std::time_t local = static_cast<std::time_t>(unix_seconds + kZoneOffsetSeconds);
  std::tm parts{};
  gmtime_r(&local, &parts);
  return parts;
}

std::string iso_time(int64_t unix_seconds) {
  std::tm t = shanghai_tm(unix_seconds);
  char buf[96];
  // The written "+08:00" must agree with kZoneOffsetSeconds, which shanghai_tm has already
  // applied.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+08:00", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string compact_time(int64_t unix_seconds) {
  std::tm t = shanghai_tm(unix_seconds);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  if (count &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("random generator unavailable");
  return out;
}

std::string random_hex(size_t bytes) { return hex(random_bytes(bytes)); }

// Takes eight random bytes as one integer and reduces it modulo the bound. Bounds 0 and 1 give 0
// without drawing anything.
uint64_t random_below(uint64_t bound) {
  if (bound <= 1) return 0;
  // The limit is a multiple of bound, and values from it upwards are drawn again, because a plain
  // modulo would favour small results. For bound 10 the six highest 64-bit values are rejected.
  uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    std::string raw = random_bytes(8);
    uint64_t v = 0;
    for (unsigned char c : raw) v = (v << 8) | c;
    if (v < limit) return v % bound;
  }
}

// Digits are drawn one at a time, so leading zeros are kept and the result has exactly count
// characters.
std::string random_digits(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + random_below(10)));
  return out;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would index outside the digit table. Byte 0xAF
  // gives "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // Every started group of three bytes takes four characters, and EVP_EncodeBlock also writes a
  // closing NUL. Five bytes need 4 * 2 + 1 = 9; n is then 8 and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Bytes FB FF are "+/8=" in base64 and become "-_8" here.
std::string base64url(std::string_view bytes) {
  std::string out = base64(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // One character left over holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Old bits run off the top of acc harmlessly, since only the lowest `bits` of them are still
    // wanted. "QQ" collects 1040 in 12 bits: 1040 >> 4 is 65, "A", and the four bits left are
    // zero. "QR" leaves 1 and is refused.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // The bits past the last whole byte must be zero, or the same bytes would have more than
  // one spelling (and "=" padding is refused above with every other foreign character).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "%41" passes and "%4" does not.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexval(text[i + 1]), lo = hexval(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Leaves the same characters alone as JavaScript's encodeURIComponent. Everything else is escaped
// byte by byte, so "/" becomes %2F and 中 becomes %E4%B8%AD.
std::string percent_encode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
        c == ')') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\n' || text[b] == '\r')) ++b;
  while (e > b &&
         (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\n' || text[e - 1] == '\r'))
    --e;
  return std::string(text.substr(b, e - b));
}

bool bad_text(std::string_view text, size_t max_chars) {
  // Validity is tested first because utf8_length returns 0 for malformed text, which would pass
  // the length limit.
  if (!valid_utf8(text) || utf8_length(text) > max_chars) return true;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte characters are outside A to Z, so UTF-8 text stays intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<uint32_t> utf8_codepoints(std::string_view text) {
  // The smallest code point each length may carry: anything less is an overlong form.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The leading bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
    // four. Anything else, such as a stray continuation byte, gives 0 and is refused.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return {};
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc >> 6) != 2) return {};
      // For 中 (E4 B8 AD) cp runs 0x4, 0x138, 0x4E2D, six bits a step.
      cp = (cp << 6) | (cc & 0x3f);
    }
    // RFC 3629: no overlong forms, no UTF-16 surrogates, nothing past U+10FFFF.
    if (cp < kLeast[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
    out.push_back(cp);
    i += len;
  }
  return out;
}

// An empty vector stands for both empty and malformed text, so empty text has to be let through
// separately.
bool valid_utf8(std::string_view text) { return text.empty() || !utf8_codepoints(text).empty(); }

size_t utf8_length(std::string_view text) { return utf8_codepoints(text).size(); }

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      // The rest after the last separator is added even when empty: "a,,b" gives three pieces, and
      // "" gives one empty piece.
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string format_size(uint64_t bytes) {
  char buf[32];
  // 1023 gives "1023 B" and 1024 gives "1.0 KB". MB is the largest unit, so 2 GiB reads "2048.0
  // MB".
  if (bytes < 1024)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

std::optional<int64_t> parse_positive(std::string_view text) {
  std::string t = trim(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end check refuses trailing characters ("12a"), ec refuses overflow and a leading "+", and
  // v < 1 refuses "0" and "-3".
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < 1) return std::nullopt;
  return v;
}

}  // namespace lumora::service
