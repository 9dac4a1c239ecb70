/*
 * Answers GET requests from a tree of embedded files, indexed once at construction relative to the
 * directory that holds index.html. serve() picks the route: the two built-in scripts by exact
 * path, index pages through serve_index(), which puts the head scripts into the HTML, and the rest
 * through lookup(), which also handles ranges. After construction only the cache of sniffed
 * content types changes, under its own lock.
 */
#include "core/asset_server.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/content_type.hpp"
#include "core/html.hpp"
#include "core/text.hpp"
#include "http/ranges.hpp"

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

// The -1 for a non-digit lets decode_path test both digits by sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The URL path as the file system sees it: query dropped, escapes decoded.
std::string decode_path(std::string_view path) {
  // The cut comes before decoding, so an escaped "%3F" stays part of the path as a question mark.
  path = path.substr(0, path.find_first_of("?#"));
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    int hi, lo;
    // Both digits must be present and valid: "%41" becomes 4 * 16 + 1 = 65, 'A', while "%4" at the
    // end or "%zz" is copied as it stands.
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

std::string normalise_asset_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // With <=, a path ending in '/' gets one last empty part, which is skipped; start then becomes
  // size + 1 and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." with nothing left to drop is ignored, so the result can't climb above the root:
      // "../a//b/./../c" becomes "a/c".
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

// An index.html at the top wins at once and gives an empty root. Otherwise the shortest path wins,
// the earlier one on a tie: "dist/index.html" (15 characters) beats "web/dist/index.html" (19) and
// gives "dist".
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
  // The slash keeps root "dist" from also matching "distant/a.js".
  std::string prefix = root_.empty() ? "" : root_ + "/";
  directories_[""] = true;
  for (const auto& file : tree.files) {
    if (file.path.substr(0, prefix.size()) != prefix) continue;
    std::string relative(file.path.substr(prefix.size()));
    // Registers each parent directory: "a/b/c.js" adds "a" and "a/b". lookup() needs these to tell
    // a directory from a missing path.
    for (auto slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1))
      directories_[relative.substr(0, slash)] = true;
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
    auto base = relative.substr(relative.rfind('/') + 1);
    // Must run before relative is moved from below. files_ keeps the unchanged data beside the
    // prepared page.
    if (base == "index.html") injected_[relative] = insert_head_scripts(file.data, kHeadScripts);
    files_.emplace(std::move(relative), file.data);
  }
  placeholder_ = insert_head_scripts(kPlaceholderPage, kHeadScripts);
}

std::string_view AssetServer::content_type(const std::string& name, std::string_view data) const {
  if (auto known = content_type_for_extension(name)) return *known;
  {
    // The shared lock ends with this block, because it can't be upgraded to the exclusive one
    // taken below. Two threads may therefore sniff the same file; emplace keeps the first entry,
    // and both reach the same type.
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
  // The root is "." to normalise_asset_path but "" in directories_.
  if (key == ".") key.clear();
  // Taken from the decoded path, since normalising drops the slash that tells "docs/" from "docs".
  bool trailing_slash = url_path.empty() || url_path.back() == '/';

  auto file = files_.find(key);
  if (file == files_.end() || key.empty()) {
    if (!directories_.count(key)) return status_only(404);
    if (!trailing_slash)
      return text_response(500, "text/plain; charset=utf-8", kDirectoryWithoutSlash);
    // "docs/" is answered from "docs/index.html"; a directory without that file gives 404.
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
  // Reports the key after the index.html step, which is the one injected_ is filed under.
  if (served) *served = key;
  auto range_header = allow_ranges ? request.header("Range") : std::nullopt;
  // Assets carry no validator, so a Range guarded by If-Range gets the whole asset.
  if (range_header && !http::if_range_holds(request.header("If-Range"), std::nullopt, std::nullopt))
    range_header.reset();
  // One range at most: the web view never asks for more, and several are answered whole.
  auto plan = range_header ? http::plan_ranges(*range_header, data.size(), 1) : http::RangePlan{};
  if (plan.kind == http::RangePlan::Kind::unsatisfiable) {
    Response unsatisfiable = status_only(416);
    unsatisfiable.headers.emplace_back("Content-Range", "bytes */" + std::to_string(data.size()));
    return unsatisfiable;
  }
  // For the first 100 bytes of a 1000-byte asset, Content-Range is "bytes 0-99/1000" and
  // Content-Length is 100.
  if (plan.kind == http::RangePlan::Kind::partial) {
    const http::ByteRange& range = plan.ranges.front();
    r.status = 206;
    r.body = data.substr(range.first, range.length());
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" +
                                                std::to_string(data.size()));
  } else {
    r.status = 200;
    r.body = data;
  }
  r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
  return r;
}

// Ranges are off here because offsets into the stored file would not match the page once the
// scripts are inserted.
Response AssetServer::serve_index(const Request& request) const {
  std::string served;
  Response captured = lookup(request, false, &served);
  // A missing index page becomes the placeholder with status 200, so the window has something to
  // show.
  if (captured.status == 404) return text_response(200, "text/html; charset=utf-8", placeholder_);
  if (captured.status != 200) return status_only(captured.status);
  auto type = captured.header("Content-Type");
  // Compares just the 9 characters of "text/html", so a charset after it doesn't matter.
  if (!type || type->substr(0, 9) != "text/html") return captured;
  if (auto it = injected_.find(served); it != injected_.end())
    return text_response(200, "text/html; charset=utf-8", it->second);
  Response r = text_response(200, "text/html; charset=utf-8", {});
  r.owned = insert_head_scripts(captured.body, kHeadScripts);
  r.body = r.owned;
  // text_response wrote the length of an empty body. This corrects it and relies on Content-Length
  // being the last header added there.
  r.headers.back().second = std::to_string(r.owned.size());
  return r;
}

Response AssetServer::serve(const Request& request) const {
  if (auto upgrade = request.header("Upgrade");
      upgrade && ascii_iequals(trim(*upgrade), "websocket"))
    return status_only(501);
  // lookup() turns any other method into a 405, so the script and index routes below see only GET.
  if (request.method != "GET") return lookup(request, false);
  std::string path = decode_path(request.path);
  // Tested before the files, so an asset at the same path can't replace the script.
  if (path == kBridgePath) return text_response(200, kJavaScript, scripts_.bridge);
  if (path == kRuntimePath) return text_response(200, kJavaScript, scripts_.runtime);
  // 11 is the length of "/index.html", so "/docs/" and "/docs/index.html" both get the head
  // scripts.
  if (path.empty() || path.back() == '/' ||
      (path.size() >= 11 && path.compare(path.size() - 11, 11, "/index.html") == 0))
    return serve_index(request);
  return lookup(request, true);
}

}  // namespace lumora::host
