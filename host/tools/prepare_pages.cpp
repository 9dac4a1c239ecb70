// lumora-prepare-pages <asset directory> <output directory>
//
// The Windows build has no HTML parser, so the pages the asset server injects its scripts into
// are prepared here, with the same parser the Linux build uses, and embedded there. For every
// page the asset server prepares at start, writes N.document, N.scripts and N.page (the
// injected result), and root.html: the answer to "/" as this build serves it.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#define insert_head_scripts parse_and_insert_head_scripts
#include "core/html.cpp"
#undef insert_head_scripts

#include "core/asset_server.hpp"
#include "core/embedded_tree.hpp"
#include "core/host.hpp"

namespace lumora::host {

namespace {
struct Prepared {
  std::string document, scripts, page;
};
std::vector<Prepared>& prepared() {
  static std::vector<Prepared> pages;
  return pages;
}
}  // namespace

// Stands in for the parser's entry point in this tool only: records each page it prepares.
std::string insert_head_scripts(std::string_view document, std::string_view scripts) {
  std::string page = parse_and_insert_head_scripts(document, scripts);
  prepared().push_back({std::string(document), std::string(scripts), page});
  return page;
}

}  // namespace lumora::host

namespace {
bool write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}
}  // namespace

int main(int argc, char** argv) {
  using namespace lumora::host;
  if (argc != 3) {
    std::cerr << "usage: lumora-prepare-pages <asset directory> <output directory>\n";
    return 2;
  }
  std::filesystem::path out = argv[2];
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  std::filesystem::create_directories(out);
  std::unique_ptr<LoadedTree> tree;
  if (std::filesystem::is_directory(argv[1])) tree = read_directory_tree(argv[1]);
  App app;
  Bindings bindings(app);
  auto server = tree ? AssetServer::create(tree->tree(), make_page_scripts(bindings)) : nullptr;
  if (!server) {
    // Nothing to prepare: the Windows build then stops at start, as the Linux one does.
    std::cerr << "lumora-prepare-pages: no index.html below " << argv[1] << "\n";
    return 0;
  }
  Request root;
  Response answer = server->serve(root);
  bool ok = write_file(out / "root.html", answer.owned.empty() ? answer.body : answer.owned);
  int n = 0;
  for (const auto& page : prepared()) {
    std::string stem = std::to_string(n++);
    ok = ok && write_file(out / (stem + ".document"), page.document) &&
         write_file(out / (stem + ".scripts"), page.scripts) &&
         write_file(out / (stem + ".page"), page.page);
  }
  if (!ok) {
    std::cerr << "lumora-prepare-pages: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
