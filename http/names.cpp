/*
 * Compares header names, takes Host values apart and names status codes. parse_host_field works in
 * two stages: it first isolates the name and the port text, with separate rules for bracketed
 * addresses and plain names, then checks the port once for both.
 */
#include <algorithm>
#include <cctype>

#include "http/message.hpp"

// Status names and header-name comparison, kept apart from the message bodies (which use POSIX
// files) so that every build of the host, Windows included, can use them without the rest.
namespace lumora::http {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

// Folds ASCII letters only, whatever the locale. The size test comes first because std::equal
// takes its length from `a` alone and would read past a shorter `b`.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<HostField> parse_host_field(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  HostField field;
  std::string_view port;
  if (value.starts_with('[')) {
    auto close = value.find(']');
    // The shortest bracketed form let through is "[::]", whose closing bracket is at index 3; "[]"
    // and "[:]" are refused.
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    for (char c : value.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
        return std::nullopt;
    // The brackets stay part of the name, so "[::1]:8080" gives "[::1]" and 8080.
    field.name = std::string(value.substr(0, close + 1));
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    auto colon = value.find(':');
    // Without a colon the position is npos and the whole value becomes the name.
    std::string_view name = value.substr(0, colon);
    if (name.empty()) return std::nullopt;
    for (char c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' &&
          c != '~')
        return std::nullopt;
    field.name = std::string(name);
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
    if (colon != std::string_view::npos && port.empty()) return std::nullopt;
  }
  // An empty port text can mean no port or a bare trailing colon. The ends_with test sends
  // "[::1]:" into this block, where it is refused, while "[::1]" skips it and leaves the port
  // unset.
  if (!port.empty() || value.ends_with(':')) {
    // Five digits at most keep the sum at 99999 or below, so `number` cannot overflow before the
    // range check.
    if (port.empty() || port.size() > 5) return std::nullopt;
    int number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number > 65535) return std::nullopt;
    field.port = number;
  }
  for (char& c : field.name) c = lower(c);
  return field;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Codes not listed get a phrase for their class: 299 gives "OK", 399 "Redirect", 451 "Client
      // Error" and 599 "Server Error".
      return status < 300   ? "OK"
             : status < 400 ? "Redirect"
             : status < 500 ? "Client Error"
                            : "Server Error";
  }
}

}  // namespace lumora::http
