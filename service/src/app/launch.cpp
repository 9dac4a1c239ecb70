#include "app/launch.hpp"

#include <malloc.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "app/admin_command.hpp"
#include "app/import_command.hpp"
#include "app/options.hpp"
#include "app/server.hpp"

namespace lumora::service {

namespace {
Service* g_service = nullptr;
}

int service_main(int argc, char** argv, const Clock& clock,
                 const std::function<void(Service&)>& extra_routes) {
  if (argc > 1 && std::string_view(argv[1]) == "admin") return admin_main(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "import")
    return import_main(argc - 1, argv + 1, clock);
  Options options;
  if (auto error = parse_options(argc, argv, options)) {
    std::cerr
        << "lumora-service: " << *error << "\n"
        << "usage: lumora-service --port N --data-dir DIR [--papers COUNT] "
           "[--allow-origin ORIGIN]... [--public-name NAME]...\n"
           "                      [--database postgresql://...] [--db-pool N] "
           "[--jwt-secret-file FILE] [--files-dir DIR]\n"
           "       lumora-service import DIR --data-dir DIR [--database ...] [--files-dir DIR] "
           "[--max-size MB] [--batch FILES] [--dry-run]\n"
           "       lumora-service admin grant|revoke USER_ID --data-dir DIR [--database ...]\n";
    return 2;
  }
  // Left alone, the allocator gives each busy thread an arena of its own, and each arena keeps
  // its peak: a burst spread over the serving threads would stay resident. Fewer arenas than
  // threads, and large blocks mapped apart (returned when freed), let the memory go back.
  mallopt(M_ARENA_MAX, static_cast<int>(1 + serving_threads() / 4));
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Stop cleanly on SIGINT/SIGTERM: a waiting thread asks the server to stop.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Service service(options, clock);
    if (extra_routes) extra_routes(service);
    g_service = &service;
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      if (g_service) g_service->stop();
    });
    waiter.detach();
    bool ok = service.run();
    g_service = nullptr;
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "lumora-service: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace lumora::service
