#include "platform/loopback/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace lumora::host {

namespace {

constexpr size_t kReadChunk = 16 * 1024;
// Pipelined requests wait unparsed while this much is queued to be written.
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;
constexpr size_t kMaxQueuedAnswers = 64;
// Rounds of read-parse-write a connection gets before the others have their turn.
constexpr int kRoundsPerTurn = 16;
constexpr int kMaxIov = 64;
constexpr int kMaxEvents = 128;
constexpr std::time_t kIdleTimeout = 30;   // seconds without progress, then closed
constexpr std::time_t kLingerTimeout = 2;  // after our side is shut

std::time_t monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return ts.tv_sec;
}

// One answer waiting to be written: the head, and a body that points into the asset tree or
// into the response it came with.
struct Answer {
  std::string head;
  Response response;
  std::string_view body;
  size_t sent = 0;  // of head and body together

  size_t size() const { return head.size() + body.size(); }
};

struct Connection {
  Connection(int fd, const http::Limits& limits) : fd(fd), parser(limits) {}

  int fd;
  http::RequestParser parser;
  std::unique_ptr<char[]> in;
  size_t in_capacity = 0, in_begin = 0, in_end = 0;
  std::deque<Answer> out;
  size_t out_bytes = 0;
  bool readable = false;  // edge-triggered: set by events, cleared once drained
  bool writable = true;
  bool peer_closed = false;
  bool close_after = false;  // answer what is queued, then close
  bool lingering = false;    // our side is shut; discarding input until the peer closes
  bool continue_sent = false;
  bool pending = false;  // waiting for another turn
  std::time_t last_active = 0;
};

enum class ReadOutcome { data, again, eof, error };

}  // namespace

class HttpServer::Loop {
 public:
  explicit Loop(HttpServer& server) : server_(server) {}
  ~Loop() {
    for (auto& c : connections_)
      if (c) ::close(c->fd);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
  }

  void run() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) return;
    // EPOLLEXCLUSIVE: a new connection wakes one loop, not all of them.
    watch_listener();
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = server_.stop_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, server_.stop_fd_, &stop);

    epoll_event events[kMaxEvents];
    while (!server_.stopping_) {
      int n = epoll_wait(epoll_fd_, events, kMaxEvents, pending_.empty() ? 1000 : 0);
      if (n < 0 && errno != EINTR) break;
      now_ = monotonic_seconds();
      for (int i = 0; i < n; ++i) on_event(events[i].data.fd, events[i].events);
      if (!pending_.empty()) {
        std::vector<int> turn;
        turn.swap(pending_);
        for (int fd : turn)
          if (Connection* c = find(fd); c && c->pending) {
            c->pending = false;
            service(*c);
          }
      }
      if (now_ != last_sweep_) sweep();
    }
  }

 private:
  Connection* find(int fd) {
    return fd >= 0 && static_cast<size_t>(fd) < connections_.size() ? connections_[fd].get()
                                                                    : nullptr;
  }

  void watch_listener() {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = server_.listen_fd_;
    accepting_ = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, server_.listen_fd_, &ev) == 0;
  }

  void on_event(int fd, uint32_t events) {
    if (fd == server_.listen_fd_) return accept_one();
    Connection* c = find(fd);
    if (!c) return;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->readable = true;
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) c->writable = true;
    service(*c);
  }

  // One connection at a time per wake-up keeps new connections spread over the loops.
  void accept_one() {
    int fd = accept4(server_.listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: stop listening for a second instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, server_.listen_fd_, nullptr);
        accepting_ = false;
      }
      return;
    }
    // Answers go out in one write each, so nothing is gained by Nagle's delay.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return;
    }
    if (static_cast<size_t>(fd) >= connections_.size()) connections_.resize(fd + 1);
    connections_[fd] = std::make_unique<Connection>(fd, server_.limits_);
    connections_[fd]->last_active = now_;
  }

  // Reads, answers and writes until the socket would block, the connection ends, or its
  // turn is used up.
  void service(Connection& c) {
    for (int round = 0; round < kRoundsPerTurn; ++round) {
      if (c.lingering) {
        switch (read_some(c)) {
          case ReadOutcome::data:
            c.in_begin = c.in_end = 0;
            continue;
          case ReadOutcome::again:
            return;
          default:
            return close(c);
        }
      }
      bool paused = process_input(c);
      if (!c.out.empty() && c.writable && !flush(c)) return close(c);
      if (!c.out.empty()) return;  // the socket is full; EPOLLOUT brings us back
      if (paused) continue;
      if (c.close_after) return shut(c);
      if (c.peer_closed) return close(c);
      if (!c.readable) return;
      switch (read_some(c)) {
        case ReadOutcome::data:
          break;
        case ReadOutcome::again:
          return;
        case ReadOutcome::eof:
          c.peer_closed = true;
          break;
        case ReadOutcome::error:
          return close(c);
      }
    }
    if (!c.pending) {
      c.pending = true;
      pending_.push_back(c.fd);
    }
  }

  // Parses and answers the complete requests in the input; true when it stopped because
  // too much is waiting to be written.
  bool process_input(Connection& c) {
    while (!c.close_after && c.in_end > c.in_begin) {
      if (c.out_bytes >= kMaxQueuedBytes || c.out.size() >= kMaxQueuedAnswers) return true;
      std::string_view input(c.in.get() + c.in_begin, c.in_end - c.in_begin);
      http::ParseResult r = c.parser.parse(input);
      if (r.state == http::ParseState::complete) {
        const http::Request& request = c.parser.request();
        enqueue(c, request, answer(request));
        if (!request.keep_alive) c.close_after = true;
        c.continue_sent = false;
        c.in_begin += r.consumed;
      } else if (r.state == http::ParseState::incomplete) {
        if (r.headers_complete && c.parser.request().expect_continue && !c.continue_sent) {
          c.continue_sent = true;
          Answer& a = c.out.emplace_back();
          a.head = "HTTP/1.1 100 Continue\r\n\r\n";
          c.out_bytes += a.size();
        }
        break;
      } else {
        Answer& a = c.out.emplace_back();
        http::write_head(a.head, 1, r.error_status, reason_phrase(r.error_status), {}, 0, false,
                         date());
        c.out_bytes += a.size();
        c.close_after = true;
      }
    }
    if (c.in_begin == c.in_end) c.in_begin = c.in_end = 0;
    return false;
  }

  Response answer(const http::Request& request) {
    try {
      return server_.handler_(request);
    } catch (const std::exception&) {
      Response r;
      r.status = 500;
      return r;
    }
  }

  void enqueue(Connection& c, const http::Request& request, Response response) {
    // The body may point into the response's own string, which moves with it.
    auto owned_start = reinterpret_cast<uintptr_t>(response.owned.data());
    auto body_start = reinterpret_cast<uintptr_t>(response.body.data());
    bool in_owned = !response.owned.empty() && body_start >= owned_start &&
                    body_start + response.body.size() <= owned_start + response.owned.size();
    size_t offset = body_start - owned_start, length = response.body.size();

    Answer& a = c.out.emplace_back();
    a.response = std::move(response);
    a.body = in_owned ? std::string_view(a.response.owned).substr(offset, length) : a.response.body;
    http::write_head(a.head, request.minor_version, a.response.status,
                     reason_phrase(a.response.status), a.response.headers, a.body.size(),
                     request.keep_alive, date());
    if (request.method == "HEAD") a.body = {};
    c.out_bytes += a.size();
  }

  // Writes queued answers, several per call when requests were pipelined; false on an error.
  bool flush(Connection& c) {
    while (!c.out.empty()) {
      iovec iov[kMaxIov];
      int n = 0;
      for (const Answer& a : c.out) {
        if (n + 2 > kMaxIov) break;
        size_t sent = a.sent;
        if (sent < a.head.size()) {
          iov[n++] = {const_cast<char*>(a.head.data()) + sent, a.head.size() - sent};
          sent = 0;
        } else {
          sent -= a.head.size();
        }
        if (sent < a.body.size())
          iov[n++] = {const_cast<char*>(a.body.data()) + sent, a.body.size() - sent};
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = n;
      ssize_t written = sendmsg(c.fd, &msg, MSG_NOSIGNAL);
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          c.writable = false;
          server_.stalled_writes_.fetch_add(1, std::memory_order_relaxed);
          return true;
        }
        return false;
      }
      c.last_active = now_;
      auto left = static_cast<size_t>(written);
      while (left > 0) {
        Answer& a = c.out.front();
        size_t rest = a.size() - a.sent;
        if (left < rest) {
          a.sent += left;
          break;
        }
        left -= rest;
        c.out_bytes -= a.size();
        c.out.pop_front();
      }
    }
    return true;
  }

  ReadOutcome read_some(Connection& c) {
    if (c.in_capacity - c.in_end < kReadChunk / 4) {
      if (c.in_begin > 0) {
        std::memmove(c.in.get(), c.in.get() + c.in_begin, c.in_end - c.in_begin);
        c.in_end -= c.in_begin;
        c.in_begin = 0;
      }
      if (c.in_capacity - c.in_end < kReadChunk / 4) {
        // Only an unfinished request stays buffered, and the parser bounds its size.
        size_t most = server_.limits_.max_header_bytes + server_.limits_.max_body + kReadChunk;
        size_t capacity = std::min(std::max(kReadChunk, c.in_capacity * 2), most);
        if (capacity <= c.in_capacity) return ReadOutcome::error;
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (c.in_end > 0) std::memcpy(grown.get(), c.in.get(), c.in_end);
        c.in = std::move(grown);
        c.in_capacity = capacity;
      }
    }
    size_t space = c.in_capacity - c.in_end;
    while (true) {
      ssize_t got = recv(c.fd, c.in.get() + c.in_end, space, 0);
      if (got > 0) {
        c.in_end += static_cast<size_t>(got);
        c.last_active = now_;
        // A short read drained the socket; the next arrival raises a new edge.
        if (static_cast<size_t>(got) < space) c.readable = false;
        return ReadOutcome::data;
      }
      if (got == 0) return ReadOutcome::eof;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        c.readable = false;
        return ReadOutcome::again;
      }
      return ReadOutcome::error;
    }
  }

  // Everything is answered and the connection is to end. Shutting our side first and reading
  // until the peer closes keeps a reset from destroying the last answer in flight.
  void shut(Connection& c) {
    if (c.peer_closed || ::shutdown(c.fd, SHUT_WR) != 0) return close(c);
    c.lingering = true;
    c.last_active = now_;
    c.in_begin = c.in_end = 0;
    if (c.readable) service(c);
  }

  void close(Connection& c) {
    int fd = c.fd;
    ::close(fd);
    connections_[fd].reset();
  }

  void sweep() {
    last_sweep_ = now_;
    for (auto& c : connections_) {
      if (!c) continue;
      std::time_t limit = c->lingering ? kLingerTimeout : kIdleTimeout;
      if (now_ - c->last_active > limit) close(*c);
    }
    if (!accepting_) watch_listener();
  }

  // The Date field, formatted once a second.
  const std::string& date() {
    std::time_t second = std::time(nullptr);
    if (second != date_second_) {
      date_second_ = second;
      date_ = http::format_date(second);
    }
    return date_;
  }

  HttpServer& server_;
  int epoll_fd_ = -1;
  std::vector<std::unique_ptr<Connection>> connections_;  // by descriptor
  std::vector<int> pending_;
  bool accepting_ = false;
  std::time_t now_ = monotonic_seconds();
  std::time_t last_sweep_ = 0;
  std::time_t date_second_ = 0;
  std::string date_;
};

HttpServer::HttpServer(Handler handler, http::Limits limits)
    : handler_(std::move(handler)), limits_(limits) {
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpServer::~HttpServer() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

int HttpServer::bind(int port) {
  if (stop_fd_ < 0) return -1;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return -1;
  // Rebinding a port whose old connections linger in TIME_WAIT; a live listener still wins.
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, SOMAXCONN) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return -1;
  }
  return ntohs(address.sin_port);
}

void HttpServer::run(unsigned threads) {
  std::vector<std::thread> others;
  for (unsigned i = 1; i < threads; ++i) others.emplace_back([this] { Loop(*this).run(); });
  Loop(*this).run();
  for (auto& t : others) t.join();
}

void HttpServer::stop() {
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] auto written = write(stop_fd_, &one, sizeof one);
}

}  // namespace lumora::host
