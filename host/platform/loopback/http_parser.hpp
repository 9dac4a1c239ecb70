#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HTTP/1.1 request parsing and response framing for the loopback backend's server. Pure logic
// over byte buffers, so every malformed or split input can be tested without a socket.
namespace lumora::host::http {

struct Limits {
  size_t max_request_line = 8 * 1024;
  size_t max_header_bytes = 32 * 1024;  // request line, fields and the blank line
  size_t max_header_count = 100;
  size_t max_body = 1024 * 1024;  // Content-Length bodies only
};

struct Header {
  std::string_view name;
  std::string_view value;
};

// Views into the parsed input: valid while that input is.
struct Request {
  std::string_view method;
  std::string_view target;  // as received
  std::string_view path;    // the target's path, query removed, still percent-encoded
  int minor_version = 1;    // HTTP/1.x
  std::vector<Header> headers;
  std::string_view body;
  bool keep_alive = true;
  bool expect_continue = false;

  std::optional<std::string_view> header(std::string_view name) const;
};

enum class ParseState { complete, incomplete, error };

struct ParseResult {
  ParseState state = ParseState::incomplete;
  // complete: bytes taken by this request, leading blank lines and body included.
  size_t consumed = 0;
  // error: the status to answer before closing (400, 411, 413, 414, 431, 505).
  int error_status = 0;
  // incomplete: the header section is in, the body is not.
  bool headers_complete = false;
};

// Parses one request at the start of a connection's unconsumed input. After `incomplete`, call
// again with the same start and more bytes; after `complete`, with the input that follows.
// Remembers how far it has looked, so a request trickling in costs linear time.
class RequestParser {
 public:
  explicit RequestParser(Limits limits = {}) : limits_(limits) {}

  ParseResult parse(std::string_view input);
  const Request& request() const { return request_; }

 private:
  ParseResult parse_head(std::string_view input, size_t head_end);

  Limits limits_;
  Request request_;
  size_t scanned_ = 0;   // no header end lies before this offset
  size_t head_end_ = 0;  // once known: the header section's length
  uint64_t body_size_ = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string format_date(std::time_t when);

// Writes the status line and header section. Content-Length and Connection are ours to set
// from `body_size` and `keep_alive`; such fields in `headers` are left out, as is any field
// that would break the framing (CR or LF in a name or value).
void write_head(std::string& out, int minor_version, int status, std::string_view reason,
                const std::vector<std::pair<std::string, std::string>>& headers, size_t body_size,
                bool keep_alive, std::string_view date);

}  // namespace lumora::host::http
