// The request and response of the shared HTTP layer. Header values are kept exactly as
// received: nothing here decodes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

bool iequals(std::string_view a, std::string_view b);

// A Host field value taken apart: the name lower-cased ("localhost", "127.0.0.1", "[::1]")
// and the port when one is given. Nothing for a value that is not a host name or address
// with an optional port.
struct HostField {
  std::string name;
  std::optional<int> port;
};
std::optional<HostField> parse_host_field(std::string_view value);

struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // the target's path, still percent-encoded; "*" for OPTIONS *
  std::string query;   // after "?", still percent-encoded; "" without one
  int version = 11;    // 10 or 11
  Headers headers;     // in arrival order, values as sent
  std::string body;

  // The first field of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

// A file opened for reading, shared by the responses that stream it.
class OpenFile {
 public:
  // Nothing when the path is not a readable regular file.
  static std::optional<OpenFile> open(const std::filesystem::path& path);
  int fd() const { return handle_ ? *handle_ : -1; }
  uint64_t size() const { return size_; }

 private:
  std::shared_ptr<int> handle_;
  uint64_t size_ = 0;
};

struct Response {
  int status = 200;
  Headers headers;  // Content-Length, Connection and Transfer-Encoding are the server's
  // Exactly one body source is used: the file when set, else `view` when set, else `body`.
  std::string body;
  std::optional<std::string_view> view;  // bytes that outlive the response (immutable trees)
  std::optional<OpenFile> file;          // streamed from disk, never read whole into memory
  // The server answers Range requests over the body (206, multipart or 416).
  bool ranges = false;
  // For an answer that waits on work done elsewhere, so that no serving thread waits with it:
  // the server calls this once with this response and `finish`, and sends the response when
  // `finish` is called (exactly once, from any thread) after the work has completed it.
  std::function<void(Response&, std::function<void()> finish)> later;

  std::optional<std::string_view> header(std::string_view name) const;
  // Replaces every field of that name.
  void set_header(std::string_view name, std::string value);
  void set_content(std::string content, std::string content_type);
  void set_file(OpenFile file, std::string content_type);
  void set_redirect(std::string location, int status = 302);
  uint64_t content_size() const;
};

std::string_view reason_phrase(int status);

}  // namespace lumora::http
