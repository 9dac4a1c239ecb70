/*
 * Turns the bytes of a connection into HTTP/1.x requests and writes the heads of answers. The
 * parser is called repeatedly on a growing input: parse finds the blank line ending the header
 * section, parse_head checks the request line and fields and settles the body length, and the
 * request is complete once that many body bytes are there. Offsets kept between calls count from
 * the input's first byte, so that byte must stay the same until a request completes. Method, path,
 * fields and body are views into the caller's buffer. format_date and write_head use none of that
 * state.
 */
#include "platform/loopback/http_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace lumora::host::http {

namespace {

constexpr std::string_view kWhitespace = " \t";

bool is_tchar(unsigned char c) {
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr also finds the zero that ends its string, so without the test for 0 a NUL byte would
  // count as a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhitespace) - first + 1);
}

// Field values: visible characters, spaces, tabs and non-ASCII bytes; no other controls.
bool is_field_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative without the cast and fail the
    // 0x20 test.
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

// Calls `each` with every trimmed element of a comma-separated list.
template <typename F>
void for_each_element(std::string_view list, F each) {
  // Runs at least once: an empty list gives one empty element, and "5,,6" gives "5", "" and "6".
  // Callbacks must cope with empty elements.
  while (true) {
    auto comma = list.find(',');
    each(trim(list.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// Accepts digits only and the whole string: "", "+5" and "12a" give nullopt. At most 18 digits
// keeps the value below 10^18, so from_chars cannot overflow and adding a header length cannot
// wrap a uint64_t.
std::optional<uint64_t> parse_length(std::string_view s) {
  uint64_t value = 0;
  if (s.empty() || s.size() > 18) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The path of a request target: origin form, the absolute form a proxy-minded client may
// send, or "*". nullopt when the target is none of these.
std::optional<std::string_view> target_path(std::string_view target, std::string_view method) {
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return std::nullopt;
  if (target == "*") return method == "OPTIONS" ? std::optional(target) : std::nullopt;
  if (istarts_with(target, "http://") || istarts_with(target, "https://")) {
    auto authority = target.find("//") + 2;
    auto path_start = target.find_first_of("/?#", authority);
    if (path_start == authority) return std::nullopt;  // no host
    if (path_start == std::string_view::npos || target[path_start] != '/')
      return std::string_view("/");
    target.remove_prefix(path_start);
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  return target.substr(0, target.find_first_of("?#"));
}

ParseResult failure(int status) {
  ParseResult r;
  r.state = ParseState::error;
  r.error_status = status;
  return r;
}

// Leading blank lines before a request are ignored, as robust servers do.
size_t skip_blank_lines(std::string_view input) {
  // A '\r' at the very end of the input is not skipped, as its '\n' may still be on the way.
  size_t i = 0;
  while (i < input.size()) {
    if (input[i] == '\n') {
      ++i;
    } else if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

// The first field wins when a name is repeated. A field present without a value gives an empty
// view, not nullopt.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

ParseResult RequestParser::parse(std::string_view input) {
  // Zero means the end is not yet known; a found end is at least 2, so the two cannot be confused.
  if (head_end_ == 0) {
    // The search below starts no earlier than this, or the leading blank lines would be taken for
    // the end of the header section.
    size_t start = skip_blank_lines(input);
    if (start > limits_.max_header_bytes) return failure(400);
    // The header section ends at the first empty line: "\n\n" or "\n\r\n".
    size_t pos = std::max(scanned_, start);
    while (true) {
      const void* found =
          pos < input.size() ? std::memchr(input.data() + pos, '\n', input.size() - pos) : nullptr;
      if (!found) {
        scanned_ = input.size();
        break;
      }
      size_t nl = static_cast<const char*>(found) - input.data();
      // Too few bytes follow to tell. With "GET / HTTP/1.1\r\n\r" the '\n' is at 15 and the input
      // ends at 17, so scanned_ becomes 15; once the last '\n' arrives, head_end_ becomes 18. This
      // test also keeps the reads of nl + 1 and nl + 2 below in bounds.
      if (nl + 1 >= input.size() || (input[nl + 1] == '\r' && nl + 2 >= input.size())) {
        scanned_ = nl;  // look at this line end again when more has arrived
        break;
      }
      if (input[nl + 1] == '\n') {
        head_end_ = nl + 2;
        break;
      }
      if (input[nl + 1] == '\r' && input[nl + 2] == '\n') {
        head_end_ = nl + 3;
        break;
      }
      pos = nl + 1;
    }
    if (head_end_ == 0) {
      auto line_end = input.find('\n', start);
      // Tested before the total size, so an endless first line is answered with 414 and not 431.
      if (line_end == std::string_view::npos && input.size() - start > limits_.max_request_line)
        return failure(414);
      if (input.size() - start > limits_.max_header_bytes) return failure(431);
      return {};
    }
    // Needed as well as the check above, since an oversized header section may arrive with its end
    // in a single call.
    if (head_end_ - start > limits_.max_header_bytes) return failure(431);
  }
  // body_size_ is still 0 when the end has just been found, so the first pass goes on to
  // parse_head. Later calls stop here until the body is in, without parsing the fields again;
  // meanwhile the views in request_ refer to the input of the earlier call.
  if (input.size() < head_end_ + body_size_) {
    ParseResult r;
    r.headers_complete = true;
    return r;
  }
  // Parsed again once the body is in: the views must point into the input as it is now.
  ParseResult r = parse_head(input, head_end_);
  if (r.state == ParseState::error) return r;
  // parse_head has just set body_size_, so the length has to be tested again.
  if (input.size() < head_end_ + body_size_) {
    r.headers_complete = true;
    return r;
  }
  request_.body = input.substr(head_end_, body_size_);
  r.state = ParseState::complete;
  r.consumed = head_end_ + body_size_;
  // The next request starts at a new first byte, so offsets from this one must not survive.
  scanned_ = head_end_ = 0;
  body_size_ = 0;
  return r;
}

// Relies on head_end lying just past an empty line. On success the result keeps its default state,
// incomplete, and parse decides whether the request is complete.
ParseResult RequestParser::parse_head(std::string_view input, size_t head_end) {
  Request& req = request_;
  req.headers.clear();
  req.body = {};
  std::string_view head = input.substr(0, head_end);
  head.remove_prefix(skip_blank_lines(head));

  auto next_line = [&head]() {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    // A '\n' is always found, because the header section ends with one and reading stops at the
    // empty line.
    head.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };

  // Request line: method SP target SP version, single spaces.
  std::string_view line = next_line();
  if (line.size() > limits_.max_request_line) return failure(414);
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return failure(400);
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(req.method)) return failure(400);
  // The size is tested first so that the indexes up to 7 exist. Malformed versions get 400; a
  // well-formed one with another major number, such as HTTP/2.0, gets 505 below.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
    return failure(400);
  if (version[5] != '1') return failure(505);
  // Minor versions above 1 are handled as 1.
  req.minor_version = version[7] == '0' ? 0 : 1;
  auto path = target_path(req.target, req.method);
  if (!path) return failure(400);
  req.path = *path;

  std::optional<uint64_t> content_length;
  bool transfer_encoding = false, chunked_last = false;
  bool close = false, keep_alive = false;
  int hosts = 0;
  req.expect_continue = false;
  while (true) {
    line = next_line();
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return failure(400);  // obsolete folding
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return failure(400);
    Header h{line.substr(0, colon), trim(line.substr(colon + 1))};
    // The name is not trimmed, so "Host : x" fails here: a space is no token character.
    if (!is_token(h.name) || !is_field_value(h.value)) return failure(400);
    // Checked before adding, so exactly max_header_count fields are still accepted.
    if (req.headers.size() == limits_.max_header_count) return failure(431);
    req.headers.push_back(h);

    if (iequals(h.name, "Content-Length")) {
      bool bad = false;
      // Repeated lengths must agree, within one field or across several: "5, 5" passes, while "5,
      // 6" and "5," are refused. Picking one of two lengths would leave the start of the next
      // request in doubt.
      for_each_element(h.value, [&](std::string_view v) {
        auto n = parse_length(v);
        if (!n || (content_length && *content_length != *n)) bad = true;
        if (n) content_length = n;
      });
      if (bad) return failure(400);
    } else if (iequals(h.name, "Transfer-Encoding")) {
      transfer_encoding = true;
      // The last non-empty coding counts, across repeated fields too: "gzip, chunked" ends in 411,
      // "chunked, gzip" in 400.
      for_each_element(h.value, [&](std::string_view v) {
        if (!v.empty()) chunked_last = iequals(v, "chunked");
      });
    } else if (iequals(h.name, "Host")) {
      ++hosts;
    } else if (iequals(h.name, "Connection")) {
      for_each_element(h.value, [&](std::string_view v) {
        if (iequals(v, "close")) close = true;
        if (iequals(v, "keep-alive")) keep_alive = true;
      });
    } else if (iequals(h.name, "Expect")) {
      req.expect_continue = iequals(h.value, "100-continue");
    }
  }
  // A body framed by anything but Content-Length cannot be read here: chunked gets "length
  // required"; a final coding other than chunked leaves the length unknowable.
  if (transfer_encoding) return failure(chunked_last ? 411 : 400);
  // HTTP/1.0 requests may come without Host, but a second Host is refused for either version.
  if (hosts > 1 || (req.minor_version == 1 && hosts == 0)) return failure(400);
  if (content_length.value_or(0) > limits_.max_body) return failure(413);
  body_size_ = content_length.value_or(0);
  // "close" wins over "keep-alive" in whatever order they come. Without either, 1.1 connections
  // stay open and 1.0 connections end.
  req.keep_alive = !close && (req.minor_version == 1 || keep_alive);
  return {};
}

std::string format_date(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  // gmtime_r fills the caller's struct, so several threads can format dates at once. tm_mon counts
  // from 0 and tm_year from 1900: November 1994 is 10 and 94.
  gmtime_r(&when, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buffer;
}

// Appends to out without clearing it. body_size is passed as a number because an answer to HEAD
// states the length of a body that is not sent. minor_version is the client's and affects only the
// Connection field.
void write_head(std::string& out, int minor_version, int status, std::string_view reason,
                const std::vector<std::pair<std::string, std::string>>& headers, size_t body_size,
                bool keep_alive, std::string_view date) {
  char number[24];
  auto append_number = [&](uint64_t n) {
    // The largest uint64_t has 20 digits, so 24 characters suffice and ec needs no check.
    auto [end, ec] = std::to_chars(number, number + sizeof number, n);
    out.append(number, end);
  };
  out += "HTTP/1.1 ";
  append_number(static_cast<uint64_t>(status));
  out += ' ';
  out += reason;
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Content-Length") || iequals(name, "Connection")) continue;
    if (name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!date.empty()) {
    out += "Date: ";
    out += date;
    out += "\r\n";
  }
  out += "Content-Length: ";
  append_number(body_size);
  out += "\r\n";
  // Staying open is the default in HTTP/1.1, so only closing, or keeping a 1.0 client's
  // connection, has to be announced.
  if (!keep_alive)
    out += "Connection: close\r\n";
  else if (minor_version == 0)
    out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

}  // namespace lumora::host::http
