// lumora-service-testing: the service as shipped, on a clock that tests can move.
//   --now UNIX      starts the clock at that time (it runs on from there)
//   GET  /test/clock                 -> {"now": UNIX}
//   POST /test/clock {"now": UNIX} or {"advance": SECONDS}
//   POST /test/fault {"charge": true|false}  a charge fails between its debit and its log row
//   import ... --kill-after-batch N   the import, killed after its Nth committed batch
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/clock.hpp"
#include "app/envelope.hpp"
#include "app/import_command.hpp"
#include "app/launch.hpp"
#include "app/server.hpp"
#include "store/db.hpp"
#include "store/points.hpp"

int main(int argc, char** argv) {
  using namespace lumora::service;
  MovableClock clock;
  // import ... --kill-after-batch N: dies by SIGKILL right after committing batch N, as a
  // crash between batches would.
  if (argc > 1 && std::string(argv[1]) == "import") {
    std::vector<char*> import_args;
    size_t kill_after = 0;
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == "--kill-after-batch" && i + 1 < argc) {
        kill_after = std::stoul(argv[++i]);
        continue;
      }
      import_args.push_back(argv[i]);
    }
    ImportHooks hooks;
    hooks.after_batch = [&](size_t batch) {
      if (batch == kill_after) ::kill(::getpid(), SIGKILL);
    };
    return import_main(static_cast<int>(import_args.size()), import_args.data(), clock, hooks);
  }
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--now" && i + 1 < argc) {
      clock.set(std::stoll(argv[++i]));
      continue;
    }
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  return service_main(static_cast<int>(args.size()) - 1, args.data(), clock, [&](Service& svc) {
    svc.http().Get("/test/clock", [&](const Request&, Response& res) {
      reply_ok(res, {{"now", clock.now()}});
    });
    svc.http().Post("/test/clock", [&](const Request& req, Response& res) {
      auto body = body_object(req);
      if (!body) return reply_error(res, 400, "bad clock request");
      if (body->contains("now") && (*body)["now"].is_number_integer())
        clock.set((*body)["now"].get<int64_t>());
      if (body->contains("advance") && (*body)["advance"].is_number_integer())
        clock.advance((*body)["advance"].get<int64_t>());
      reply_ok(res, {{"now", clock.now()}});
    });
    svc.http().Post("/test/fault", [](const Request& req, Response& res) {
      auto body = body_object(req);
      if (!body || !body->contains("charge") || !(*body)["charge"].is_boolean())
        return reply_error(res, 400, "bad fault request");
      g_between_charge_writes = (*body)["charge"].get<bool>()
                                    ? +[] { throw DbError("injected fault between charge writes"); }
                                    : nullptr;
      reply_ok(res, {{"charge", (*body)["charge"]}});
    });
  });
}
