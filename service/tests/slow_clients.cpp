/*
 * Plays slow or unfinished HTTP clients over raw loopback sockets and measures how the server
 * copes. In the main run the calling thread keeps a set of incomplete requests alive while a
 * second thread times complete ones. The two write different fields of one report, and the timings
 * are read only after the second thread has been joined. The smaller helpers each drive a single
 * connection, and all waiting for answers goes through poll with a time limit, so a silent server
 * cannot hang a test.
 */
#include "slow_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace lumora::service::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Returns a blocking socket that the caller must close, or -1. Close-on-exec keeps it from leaking
// into programs the test process starts.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, so the loop drops what was taken and goes on. MSG_NOSIGNAL
// turns a connection closed by the server into a false result instead of a SIGPIPE that would kill
// the process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Milliseconds until a whole "Connection: close" answer has arrived; negative when none did.
double probe(int port, const std::string& path) {
  // Started before the connect, so time spent waiting to be accepted counts as well.
  auto start = Clock::now();
  int fd = connect_to(port);
  if (fd < 0) return -1;
  bool ok =
      send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string answer;
  auto deadline = start + std::chrono::seconds(15);
  while (ok) {
    // The time left shrinks with each pass: the 15 s limit the whole answer, not each read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ok = false;
      break;
    }
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) ok = false;
    // The server closing the connection marks the end of the answer, so no length has to be
    // parsed; a read error has already cleared `ok`.
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok || answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

SlowClientReport hold_slow_clients(const SlowClientOptions& options) {
  rlimit limit{};
  // Each slow connection holds a descriptor, so the soft limit is raised to the hard one. The
  // process keeps the raised limit afterwards.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  SlowClientReport report;
  // Without the blank line that ends a request head, the server has to keep waiting for more.
  const std::string opening = "GET " + options.probe_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // -1 marks an empty slot. The index also fixes the role: even slots trickle a head, odd ones
  // stay silent.
  std::vector<int> slow(static_cast<size_t>(options.connections), -1);
  auto open_slow = [&](size_t i) {
    slow[i] = connect_to(options.port);
    // Half start a request and trickle its head; the other half never say anything.
    if (slow[i] >= 0 && i % 2 == 0 && !send_all(slow[i], opening)) {
      ::close(slow[i]);
      slow[i] = -1;
    }
  };
  for (size_t i = 0; i < slow.size(); ++i) open_slow(i);
  report.held =
      static_cast<int>(std::count_if(slow.begin(), slow.end(), [](int fd) { return fd >= 0; }));

  std::atomic<bool> done = false;
  std::vector<double> times;
  std::thread prober([&] {
    auto next = Clock::now();
    while (!done) {
      double ms = probe(options.port, options.probe_path);
      ++report.probes;
      if (ms < 0) {
        ++report.unanswered;
      } else {
        times.push_back(ms);
        if (ms > 100) ++report.late;
      }
      // Counts from the planned time, not from the end of the probe. With a 100 ms interval and a
      // first probe of 250 ms, the probes due at 100 and 200 ms follow at once, so a stall does
      // not thin out the sampling.
      next += options.probe_every;
      std::this_thread::sleep_until(next);
    }
  });

  auto end = Clock::now() + options.duration;
  auto next_line = Clock::now() + options.line_every;
  std::vector<pollfd> polls;
  while (Clock::now() < end) {
    polls.clear();
    // Empty slots are added too: poll skips negative descriptors, and polls[i] keeps matching
    // slow[i].
    for (int fd : slow) polls.push_back({fd, POLLIN, 0});
    ::poll(polls.data(), polls.size(), 50);
    for (size_t i = 0; i < slow.size(); ++i) {
      if (slow[i] < 0) {
        open_slow(i);
        continue;
      }
      if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      // Whatever the server says or does, it has given up on this head: start another.
      if (::recv(slow[i], buf, sizeof buf, MSG_DONTWAIT) >= 0 || errno != EAGAIN) {
        ++report.closed_by_server;
        ::close(slow[i]);
        open_slow(i);
      }
    }
    if (Clock::now() >= next_line) {
      // Steps by two to reach only the slots with a started head. A failed send is ignored here
      // because the next poll reports the broken connection.
      for (size_t i = 0; i < slow.size(); i += 2)
        if (slow[i] >= 0) send_all(slow[i], "X-Slow: " + std::to_string(i) + "\r\n");
      next_line += options.line_every;
    }
  }
  done = true;
  // The join has to come before `times` is read, as the vector has no lock.
  prober.join();
  for (int fd : slow)
    if (fd >= 0) ::close(fd);
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    report.worst_ms = times.back();
    // The upper middle for an even count: of 4 times, the third smallest.
    report.median_ms = times[times.size() / 2];
  }
  return report;
}

std::optional<double> seconds_until_closed(int port, std::chrono::milliseconds every,
                                           std::chrono::milliseconds limit) {
  auto start = Clock::now();
  int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  // The head is left unfinished. If even this send fails, the loop is skipped and the connection
  // counts as closed at once.
  bool open = send_all(fd, "GET /api/packages HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (int line = 0; open && Clock::now() - start < limit; ++line) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(every.count())) > 0) {
      char buf[4096];
      // Bytes from the server, such as an error answer, are read and dropped; only end of stream
      // or an error counts as closed.
      if (::recv(fd, buf, sizeof buf, 0) <= 0) open = false;
    } else {
      // Reached when `every` passed in silence. The line number gives each header a different
      // name.
      open = send_all(fd, "X-Slow-" + std::to_string(line) + ": 1\r\n");
    }
  }
  ::close(fd);
  if (open) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string send_and_collect(int port, const std::string& data, std::chrono::milliseconds wait) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  // The result is ignored on purpose: a server may answer and close before it has taken
  // everything, and that answer is still wanted.
  send_all(fd, data);
  std::string answer;
  auto deadline = Clock::now() + wait;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace lumora::service::testing
