#include "core/asset_server.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "core/content_type.hpp"
#include "core/html.hpp"
#include "core/text.hpp"

namespace lumora::host {

namespace {

constexpr std::string_view kHeadScripts =
    R"(<script src="/nimbo/ipc.js"></script><script src="/nimbo/runtime.js"></script>)";

constexpr std::string_view kPlaceholderPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Lumora</title>
<style>html,body{margin:0;height:100%;background:#1b1b1f;color:#e8e8ec;font-family:sans-serif}
body{display:flex;flex-direction:column;align-items:center;justify-content:center}
h1{font-size:22px;font-weight:600;margin:0 0 12px}p{margin:0;color:#a0a0aa}</style></head>
<body><h1>index.html not found</h1><p>Please try reloading the page</p></body></html>
)";

constexpr std::string_view kJavaScript = "text/javascript; charset=utf-8";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The URL path as the file system sees it: query dropped, escapes decoded.
std::string decode_path(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    int hi, lo;
    if (path[i] == '%' && i + 2 < path.size() && (hi = hex_value(path[i + 1])) >= 0 &&
        (lo = hex_value(path[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

Response status_only(int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Length", "0");
  return r;
}

Response text_response(int status, std::string_view type, std::string_view body) {
  Response r;
  r.status = status;
  r.body = body;
  r.headers.emplace_back("Content-Type", std::string(type));
  r.headers.emplace_back("Content-Length", std::to_string(body.size()));
  return r;
}

std::optional<uint64_t> parse_number(std::string_view s) {
  uint64_t value = 0;
  if (s.empty()) return std::nullopt;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

struct ByteRange {
  bool satisfiable = true;
  uint64_t first = 0, last = 0;
};

// One "bytes=" range; nullopt means the header is ignored and the whole file is sent
// (malformed, another unit, or several ranges).
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  header = trim(header);
  if (header.substr(0, 6) != "bytes=") return std::nullopt;
  auto bounds = trim(header.substr(6));
  if (bounds.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = bounds.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first_text = trim(bounds.substr(0, dash));
  auto last_text = trim(bounds.substr(dash + 1));
  if (first_text.empty()) {
    auto suffix = parse_number(last_text);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return ByteRange{false};
    return ByteRange{true, size - std::min(*suffix, size), size - 1};
  }
  auto first = parse_number(first_text);
  if (!first) return std::nullopt;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto parsed = parse_number(last_text);
    if (!parsed || *parsed < *first) return std::nullopt;
    last = std::min(*parsed, last);
  }
  if (*first >= size) return ByteRange{false};
  return ByteRange{true, *first, last};
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (ascii_iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (ascii_iequals(key, name)) return value;
  return std::nullopt;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string normalise_asset_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return ".";
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::optional<std::string> find_asset_root(const EmbeddedTree& tree) {
  const EmbeddedFile* best = nullptr;
  for (const auto& file : tree.files) {
    if (file.path == "index.html") return std::string();
    auto slash = file.path.rfind('/');
    if (slash == std::string_view::npos || file.path.substr(slash + 1) != "index.html") continue;
    if (!best || file.path.size() < best->path.size()) best = &file;
  }
  if (!best) return std::nullopt;
  return std::string(best->path.substr(0, best->path.rfind('/')));
}

std::unique_ptr<AssetServer> AssetServer::create(const EmbeddedTree& tree, PageScripts scripts) {
  auto root = find_asset_root(tree);
  if (!root) return nullptr;
  return std::unique_ptr<AssetServer>(new AssetServer(tree, *root, std::move(scripts)));
}

AssetServer::AssetServer(const EmbeddedTree& tree, std::string root, PageScripts scripts)
    : root_(std::move(root)), scripts_(std::move(scripts)) {
  std::string prefix = root_.empty() ? "" : root_ + "/";
  directories_[""] = true;
  for (const auto& file : tree.files) {
    if (file.path.substr(0, prefix.size()) != prefix) continue;
    std::string relative(file.path.substr(prefix.size()));
    for (auto slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1))
      directories_[relative.substr(0, slash)] = true;
    auto base = relative.substr(relative.rfind('/') + 1);
    if (base == "index.html") injected_[relative] = insert_head_scripts(file.data, kHeadScripts);
    files_.emplace(std::move(relative), file.data);
  }
  placeholder_ = insert_head_scripts(kPlaceholderPage, kHeadScripts);
}

std::string_view AssetServer::content_type(const std::string& name, std::string_view data) const {
  if (auto known = content_type_for_extension(name)) return *known;
  {
    std::shared_lock lock(sniff_lock_);
    if (auto it = sniffed_.find(name); it != sniffed_.end()) return it->second;
  }
  std::string_view type = sniff_content_type(data).value_or("application/octet-stream");
  std::unique_lock lock(sniff_lock_);
  sniffed_.emplace(name, type);
  return type;
}

Response AssetServer::lookup(const Request& request, bool allow_ranges, std::string* served) const {
  if (request.method != "GET") return status_only(405);
  std::string url_path = decode_path(request.path);
  std::string_view relative = url_path;
  if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string key = normalise_asset_path(relative);
  if (key == ".") key.clear();
  bool trailing_slash = url_path.empty() || url_path.back() == '/';

  auto file = files_.find(key);
  if (file == files_.end() || key.empty()) {
    if (!directories_.count(key)) return status_only(404);
    if (!trailing_slash)
      return text_response(500, "text/plain; charset=utf-8", kDirectoryWithoutSlash);
    key = key.empty() ? "index.html" : key + "/index.html";
    file = files_.find(key);
    if (file == files_.end()) return status_only(404);
  } else if (trailing_slash) {
    return text_response(500, "text/plain; charset=utf-8", kFileWithSlash);
  }

  std::string_view data = file->second;
  Response r;
  r.headers.emplace_back("Content-Type", std::string(content_type(key, data)));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (served) *served = key;
  auto range_header = allow_ranges ? request.header("Range") : std::nullopt;
  auto range = range_header ? parse_range(*range_header, data.size()) : std::nullopt;
  if (range && !range->satisfiable) {
    Response unsatisfiable = status_only(416);
    unsatisfiable.headers.emplace_back("Content-Range", "bytes */" + std::to_string(data.size()));
    return unsatisfiable;
  }
  if (range) {
    r.status = 206;
    r.body = data.substr(range->first, range->last - range->first + 1);
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->last) + "/" +
                                                std::to_string(data.size()));
  } else {
    r.status = 200;
    r.body = data;
  }
  r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
  return r;
}

Response AssetServer::serve_index(const Request& request) const {
  std::string served;
  Response captured = lookup(request, false, &served);
  if (captured.status == 404) return text_response(200, "text/html; charset=utf-8", placeholder_);
  if (captured.status != 200) return status_only(captured.status);
  auto type = captured.header("Content-Type");
  if (!type || type->substr(0, 9) != "text/html") return captured;
  if (auto it = injected_.find(served); it != injected_.end())
    return text_response(200, "text/html; charset=utf-8", it->second);
  Response r = text_response(200, "text/html; charset=utf-8", {});
  r.owned = insert_head_scripts(captured.body, kHeadScripts);
  r.body = r.owned;
  r.headers.back().second = std::to_string(r.owned.size());
  return r;
}

Response AssetServer::serve(const Request& request) const {
  if (auto upgrade = request.header("Upgrade");
      upgrade && ascii_iequals(trim(*upgrade), "websocket"))
    return status_only(501);
  if (request.method != "GET") return lookup(request, false);
  std::string path = decode_path(request.path);
  if (path == kBridgePath) return text_response(200, kJavaScript, scripts_.bridge);
  if (path == kRuntimePath) return text_response(200, kJavaScript, scripts_.runtime);
  if (path.empty() || path.back() == '/' ||
      (path.size() >= 11 && path.compare(path.size() - 11, 11, "/index.html") == 0))
    return serve_index(request);
  return lookup(request, true);
}

}  // namespace lumora::host
