// Holds many slow connections open against a server while timing ordinary requests to it:
// the bounded check in the service's tests and the full figure under bench/ share it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace lumora::service::testing {

struct SlowClientOptions {
  int port = 0;
  int connections = 500;  // held at once; one closed is opened again
  std::chrono::milliseconds duration{30000};
  std::chrono::milliseconds line_every{2000};  // half trickle a header line this often
  std::string probe_path = "/api/packages";
  std::chrono::milliseconds probe_every{100};
};

struct SlowClientReport {
  int held = 0;  // connections open when the probes began
  int probes = 0;
  int unanswered = 0;   // no complete answer within 15 s
  int late = 0;         // answered after 100 ms
  double worst_ms = 0;  // slowest answered probe
  double median_ms = 0;
  int closed_by_server = 0;  // slow connections the server ended
};

SlowClientReport hold_slow_clients(const SlowClientOptions& options);

// Seconds until the server ends a connection whose request head gains a line every `every`;
// nothing when it is still open after `limit`.
std::optional<double> seconds_until_closed(int port, std::chrono::milliseconds every,
                                           std::chrono::milliseconds limit);

// Sends `data` on a new connection (as far as the server takes it) and returns what comes
// back until the server closes the connection or `wait` passes.
std::string send_and_collect(int port, const std::string& data, std::chrono::milliseconds wait);

}  // namespace lumora::service::testing
