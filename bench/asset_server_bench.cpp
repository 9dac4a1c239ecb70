// The asset server's answer for index.html and for a 1 MB script, from memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/asset_server.hpp"

using namespace lumora::host;

namespace {

// The statics are built once, on the first call, and live until the program ends. Their order
// matters: the file table refers to the index and script strings, so both must exist before it and
// outlast the server.
const AssetServer& server() {
  static const std::string index =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Lumora</title>"
      "<script type=\"module\" src=\"/assets/app.js\"></script></head><body><div "
      "id=\"app\"></div></body></html>";
  static const std::string script(1 << 20, 'x');
  static const std::vector<EmbeddedFile> files = {{"index.html", index}, {"assets/app.js", script}};
  // create() gives null only for a tree without an index.html; this one has it at its root, so the
  // dereference below holds.
  static auto instance = AssetServer::create({"bench", files}, {"/*bridge*/", "/*runtime*/"});
  return *instance;
}

void answer(benchmark::State& state, const char* path) {
  const AssetServer& s = server();
  // Built outside the loop, so the timed part is serve() and the release of its response.
  Request request{"GET", path, {{"Host", "localhost"}, {"Accept", "*/*"}}};
  size_t bytes = 0;
  for (auto _ : state) {
    Response response = s.serve(request);
    benchmark::DoNotOptimize(response.body.data());
    bytes = response.body.size();
  }
  // Every iteration yields the same size, so the last one times the iteration count is the total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Index(benchmark::State& state) { answer(state, "/"); }
void BM_Script1MB(benchmark::State& state) { answer(state, "/assets/app.js"); }
// What a server must at least do with the 1 MB answer: copy it once.
void BM_Copy1MB(benchmark::State& state) {
  std::string source(1 << 20, 'x');
  for (auto _ : state) {
    std::string copy = source;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

}  // namespace

BENCHMARK(BM_Index);
BENCHMARK(BM_Script1MB);
BENCHMARK(BM_Copy1MB);
BENCHMARK_MAIN();
