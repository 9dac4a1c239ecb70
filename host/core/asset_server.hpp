#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/embedded_tree.hpp"
#include "http/message.hpp"

namespace lumora::host {

struct Request {
  std::string method = "GET";
  std::string path = "/";  // URL path, percent-encoded as received; no query
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body either points into the immutable tree (or the server's prepared pages), which
  // outlive every response, or into `owned`.
  std::string_view body;
  std::string owned;

  std::optional<std::string_view> header(std::string_view name) const;
};

using lumora::http::reason_phrase;

// The host's two page scripts, served at reserved paths and linked into every index page.
struct PageScripts {
  std::string bridge;   // /nimbo/ipc.js
  std::string runtime;  // /nimbo/runtime.js, already preceded by the bound-method table
};

// Answers the web view's requests from an immutable tree. Pure and thread-safe: the only
// shared mutable state is the sniffed-type cache, guarded by a lock.
class AssetServer {
 public:
  static constexpr std::string_view kBridgePath = "/nimbo/ipc.js";
  static constexpr std::string_view kRuntimePath = "/nimbo/runtime.js";
  static constexpr std::string_view kDirectoryWithoutSlash =
      "a directory has been requested without a trailing slash, please add a trailing slash to "
      "your request";
  static constexpr std::string_view kFileWithSlash =
      "a file has been requested with a trailing slash, please remove the trailing slash from "
      "your request";

  // Finds the asset root; nullopt when the tree holds no index.html at all.
  static std::unique_ptr<AssetServer> create(const EmbeddedTree& tree, PageScripts scripts);

  Response serve(const Request& request) const;

  std::string_view root() const { return root_; }  // "" for the top of the tree

 private:
  AssetServer(const EmbeddedTree& tree, std::string root, PageScripts scripts);
  Response lookup(const Request& request, bool allow_ranges, std::string* served = nullptr) const;
  Response serve_index(const Request& request) const;
  std::string_view content_type(const std::string& name, std::string_view data) const;

  std::string root_;
  PageScripts scripts_;
  std::unordered_map<std::string, std::string_view> files_;  // root-relative path → bytes
  std::unordered_map<std::string, bool> directories_;        // root-relative, "" for the root
  std::unordered_map<std::string, std::string> injected_;    // index files with the scripts
  std::string placeholder_;

  mutable std::shared_mutex sniff_lock_;
  mutable std::unordered_map<std::string, std::string_view> sniffed_;
};

// Collapses repeated slashes and resolves "." and ".." without ever leaving the root;
// "" becomes ".".
std::string normalise_asset_path(std::string_view path);

// Finds the root: the top when it holds index.html, else the directory of the shortest
// path ending in "index.html" (first in walk order among equals).
std::optional<std::string> find_asset_root(const EmbeddedTree& tree);

}  // namespace lumora::host
