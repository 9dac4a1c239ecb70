// The HTTP/1.1 server both lumora-service and lumora-serve run on. Connections are served
// asynchronously by a few threads, so idle or slow clients hold no thread; each request head
// must arrive whole within a deadline and within a size bound.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "http/message.hpp"
#include "http/ranges.hpp"

namespace lumora::http {

struct ServerOptions {
  // The whole request head, from the moment the server waits for it (idle keep-alive time
  // included), however its bytes trickle in.
  std::chrono::milliseconds head_deadline{5000};
  // Request line and fields together; a larger head is answered 431 without reading on.
  size_t max_head = 32 * 1024;
  size_t max_body = 1024 * 1024;
  std::chrono::milliseconds body_deadline{30000};
  // A reader that takes no chunk of the answer for this long is dropped.
  std::chrono::milliseconds write_deadline{30000};
  size_t max_ranges = kMaxRanges;
  // Threads that serve connections; handlers run on them.
  unsigned threads = 4;
};

class Server {
 public:
  // Called on any serving thread, concurrently. An exception becomes a bare 500.
  using Handler = std::function<void(const Request&, Response&)>;
  // Fills the body of an answer the server gives itself (400, 413, 416, 431, 500).
  using ErrorPage = std::function<void(const Request*, Response&)>;
  // Called on a serving thread once a request's head has arrived (the request has no body
  // yet): the most body bytes that request may carry. A larger body is answered 413 without
  // being read; `max_body` bounds every request all the same.
  using BodyLimit = std::function<size_t(const Request& head)>;

  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void set_error_page(ErrorPage page);
  void set_body_limit(BodyLimit limit);

  // Binds host:port (0 for any free port); returns the bound port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(), the calling thread being one of the serving threads.
  void run();
  // From any thread, also before run().
  void stop();
  // From any thread: no new connections, and every connection closes after its answer in
  // progress; stop() ends the rest.
  void stop_accepting();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::http
