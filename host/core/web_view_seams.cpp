/*
 * Settles the text rules a backend shares with its web view: which URLs belong to the app's
 * origin, what script relays page messages, and how the User-Agent and the compositing choice come
 * out. The origin checks build on one another, from origin through root_url and contains to
 * asset_path, so a change to the first shifts what the rest accept. No state is kept; results
 * follow from the arguments and the header's constants.
 */
#include "core/web_view_seams.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace lumora::host {

namespace {

// Yields a quoted, escaped literal in pure ASCII, so the text can be pasted into script source.
// Invalid UTF-8 makes dump throw.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true);
}

}  // namespace

std::string AppOrigin::origin() const { return std::string(scheme) + "://" + std::string(host); }

std::string AppOrigin::root_url() const { return origin() + "/"; }

bool AppOrigin::contains(std::string_view url) const {
  // Compared as "<scheme>://<host>/" so that "localhost.evil", "localhost:81" and
  // "x@localhost" never pass.
  std::string prefix = root_url();
  return url.size() >= prefix.size() && ascii_iequals(url.substr(0, prefix.size()), prefix);
}

std::optional<std::string> AppOrigin::asset_path(std::string_view url) const {
  if (!contains(url)) return std::nullopt;
  url.remove_prefix(origin().size());
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string relay_script(const AppOrigin& origin, std::string_view deliver) {
  std::string prefix = js_string(kPageMessagePrefix);
  return "(() => {\n"
         "  if (window.top !== window || location.origin !== " +
         js_string(origin.origin()) +
         ") return;\n"
         "  const deliver = " +
         std::string(deliver) +
         ";\n"
         "  window.addEventListener('message', (event) => {\n"
         "    if (event.source !== window || event.origin !== location.origin) return;\n"
         "    if (typeof event.data !== 'string' || !event.data.startsWith(" +
         prefix + ")) return;\n    deliver(event.data.slice(" + prefix +
         ".length));\n"
         "  });\n"
         "})();\n";
}

std::string user_agent_token() {
  return std::string(kUserAgentProduct.name) + "/" + std::string(kUserAgentProduct.version);
}

std::string with_user_agent_token(std::string_view user_agent) {
  std::string token = user_agent_token();
  if (user_agent == token || user_agent.ends_with(" " + token)) return std::string(user_agent);
  if (user_agent.empty()) return token;
  return std::string(user_agent) + " " + token;
}

bool gpu_compositing(std::optional<std::string_view> setting, bool has_gpu_device) {
  // An unset variable equals neither text and falls through to the device check.
  if (setting == "1") return true;
  if (setting == "0") return false;
  return has_gpu_device;
}

}  // namespace lumora::host
