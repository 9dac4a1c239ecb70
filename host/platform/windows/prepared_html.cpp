// The Windows build's HTML step: the pages were parsed and injected at build time by
// lumora-prepare-pages (host/tools), with the same parser the Linux build runs, so both
// builds serve the same bytes.
#include <cctype>
#include <string>

#include "core/embedded_tree.hpp"
#include "core/html.hpp"

namespace lumora::host {

namespace embedded {
const EmbeddedTree& prepared_pages();
}

namespace {

std::string_view prepared_file(const std::string& name) {
  for (const auto& file : embedded::prepared_pages().files)
    if (file.path == name) return file.data;
  return {};
}

bool has_prepared_file(const std::string& name) {
  for (const auto& file : embedded::prepared_pages().files)
    if (file.path == name) return true;
  return false;
}

}  // namespace

std::string insert_head_scripts(std::string_view document, std::string_view scripts) {
  for (int n = 0; has_prepared_file(std::to_string(n) + ".page"); ++n) {
    auto stem = std::to_string(n);
    if (prepared_file(stem + ".document") == document &&
        prepared_file(stem + ".scripts") == scripts)
      return std::string(prepared_file(stem + ".page"));
  }
  // A page nobody prepared (never one of the embedded client's): put the scripts right after
  // the opening <head> tag, or in front of everything when there is none.
  std::string page(document);
  size_t at = 0;
  for (size_t i = 0; i + 5 <= page.size(); ++i) {
    if (page[i] != '<') continue;
    auto tag = page.substr(i + 1, 4);
    for (auto& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tag == "head" && i + 5 < page.size() && (page[i + 5] == '>' || page[i + 5] == ' ')) {
      auto end = page.find('>', i);
      if (end != std::string::npos) at = end + 1;
      break;
    }
  }
  page.insert(at, scripts);
  return page;
}

}  // namespace lumora::host
