// lumora-slow-clients PORT [CONNECTIONS] [SECONDS]: holds slow connections against a service
// while timing GET /api/packages every 100 ms; prints the figures service-slow.sh reports.
#include <cstdio>
#include <cstdlib>

#include "slow_clients.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lumora-slow-clients PORT [CONNECTIONS] [SECONDS]\n");
    return 2;
  }
  lumora::service::testing::SlowClientOptions options;
  options.port = std::atoi(argv[1]);
  if (argc > 2) options.connections = std::atoi(argv[2]);
  if (argc > 3) options.duration = std::chrono::seconds(std::atoi(argv[3]));
  auto r = lumora::service::testing::hold_slow_clients(options);
  std::printf("held %d probes %d unanswered %d late %d worst_ms %.1f median_ms %.1f closed %d\n",
              r.held, r.probes, r.unanswered, r.late, r.worst_ms, r.median_ms,
              r.closed_by_server);
  return 0;
}
