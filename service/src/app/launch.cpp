#include "app/launch.hpp"

#include <csignal>
#include <iostream>
#include <thread>

#include "app/import_command.hpp"
#include "app/options.hpp"
#include "app/server.hpp"

namespace lumora::service {

namespace {
Service* g_service = nullptr;
}

int service_main(int argc, char** argv, const Clock& clock,
                 const std::function<void(Service&)>& extra_routes) {
  if (argc > 1 && std::string_view(argv[1]) == "import")
    return import_main(argc - 1, argv + 1, clock);
  Options options;
  if (auto error = parse_options(argc, argv, options)) {
    std::cerr
        << "lumora-service: " << *error << "\n"
        << "usage: lumora-service --port N --data-dir DIR [--papers COUNT] "
           "[--allow-origin ORIGIN]...\n"
           "                      [--database postgresql://...] [--db-pool N] "
           "[--jwt-secret-file FILE] [--files-dir DIR]\n"
           "       lumora-service import DIR --data-dir DIR [--database ...] [--files-dir DIR] "
           "[--max-size MB] [--batch FILES] [--dry-run]\n";
    return 2;
  }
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
