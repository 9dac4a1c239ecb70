#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/asset_server.hpp"
#include "platform/loopback/http_parser.hpp"

namespace lumora::host {

// A small HTTP/1.1 server on 127.0.0.1: one epoll loop per thread over non-blocking sockets,
// all loops accepting from one listening socket. Keep-alive and pipelining; answers are
// written with their bodies taken straight from the responses, which point into the
// immutable asset tree.
class HttpServer {
 public:
  // Called on any loop thread, concurrently.
  using Handler = std::function<Response(const http::Request&)>;

  explicit HttpServer(Handler handler, http::Limits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port, 0 for any free port; returns the bound port, or -1.
  int bind(int port);
  // Serves on `threads` loops, the calling thread being one, until stop().
  void run(unsigned threads);
  // From any thread; run() returns once every loop has closed its connections.
  void stop();
  // How often an answer did not fit the socket and its rest waited for the reader.
  uint64_t stalled_writes() const { return stalled_writes_.load(std::memory_order_relaxed); }

 private:
  class Loop;

  Handler handler_;
  http::Limits limits_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd every loop watches
  std::atomic<bool> stopping_ = false;
  std::atomic<uint64_t> stalled_writes_ = 0;
};

}  // namespace lumora::host
