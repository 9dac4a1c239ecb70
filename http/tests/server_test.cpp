// The shared server over real sockets on 127.0.0.1, driven byte by byte where it matters.
#include "http/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace lumora::http {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A blocking client connection that owns its descriptor; -1 stands for none, after a failed
// connect or a move. It can be moved but not copied, so the descriptor is closed once.
class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor has no result to return, so a failed connect shows through ok().
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // The source gives up its descriptor; otherwise its destructor would close the connection just
  // handed over, for instance when a vector of sockets grows.
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

  bool ok() const { return fd_ >= 0; }
  bool send(std::string_view data) {
    // One send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a
    // connection closed by the server into a failed call instead of a SIGPIPE that would end the
    // test process.
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Some bytes, "" at the end of the stream, nothing when none came within the wait.
  std::optional<std::string> receive(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A reset counts as the end of the stream too: a server that closes with unread input may
    // cause one.
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  int fd_;
};

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool closed = false;  // the server closed the connection after it
};

// Reads one answer framed by Content-Length.
std::optional<Answer> read_answer(Socket& s, std::string& pending,
                                  std::chrono::milliseconds wait = 5000ms) {
  // One deadline covers head and body together, so an answer that trickles in cannot stretch the
  // wait with each piece. fill() fails on the timeout as well as at the end of the stream.
  auto deadline = Clock::now() + wait;
  auto fill = [&]() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    auto more = s.receive(left);
    if (!more || more->empty()) return false;
    pending += *more;
    return true;
  };
  size_t end;
  // Bytes past this answer stay in `pending`, so a caller must pass the same string for each
  // answer on a connection, or pipelined ones are lost.
  while ((end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  Answer a;
  std::string head = pending.substr(0, end);
  pending.erase(0, end + 4);
  // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
  a.status = std::stoi(head.substr(9, 3));
  size_t pos = head.find("\r\n");
  // `pos` stands on the CRLF before the next field, hence the + 2. The last field has no CRLF
  // after it, since the head was cut at the blank line, and runs to the end of the string.
  while (pos != std::string::npos) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line =
        head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Skips the colon and one blank, relying on the server writing "Name: value".
    a.headers[name] = line.substr(colon + 2);
    pos = next;
  }
  // Without a Content-Length the body counts as empty. An answer to HEAD announces a length but
  // carries no body, so reading it here would wait until the deadline.
  size_t length = a.headers.count("content-length") ? std::stoul(a.headers["content-length"]) : 0;
  while (pending.size() < length)
    if (!fill()) return std::nullopt;
  a.body = pending.substr(0, length);
  pending.erase(0, length);
  // Read from the Connection field, not from the socket; a test that needs the real close has to
  // receive until the stream ends.
  a.closed = a.headers["connection"] == "close";
  return a;
}

// Uses a fresh connection and drops it afterwards, so requests cannot affect each other through
// it. A failed connect, a failed send and a missing answer all come back as nothing.
std::optional<Answer> round_trip(int port, const std::string& request) {
  Socket s(port);
  if (!s.ok() || !s.send(request)) return std::nullopt;
  std::string pending;
  return read_answer(s, pending);
}

// Time until the server closes the connection, sending `line` every `every` meanwhile.
std::optional<std::chrono::milliseconds> time_to_close(Socket& s, std::chrono::milliseconds limit,
                                                       const std::string& line,
                                                       std::chrono::milliseconds every) {
  // `every` is both the pause between lines and the wait for the close, so the close is noticed as
  // it happens. A failed send counts as closed too, answer bytes are ignored, and an empty `line`
  // keeps the client silent.
  auto start = Clock::now();
  while (Clock::now() - start < limit) {
    if (!line.empty() && !s.send(line)) break;
    auto got = s.receive(every);
    if (got && got->empty()) break;
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (took >= limit) return std::nullopt;
  return took;
}

// Runs a real server on a free port, with run() on a thread of its own, while the test body plays
// the client. The handler runs on serving threads and reads content_ and file_ without a lock, so
// make_file() has to come before start().
class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}, Server::BodyLimit body_limit = nullptr) {
    server_ = std::make_unique<Server>(
        [this](const Request& req, Response& res) { handle(req, res); }, options);
    // The limit and the port are settled before run() gets its thread, so the test can use port_
    // once start() returns.
    if (body_limit) server_->set_body_limit(std::move(body_limit));
    port_ = server_->bind("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->run(); });
  }
  // The order matters: workers wait for the release and would block the join without it, and they
  // still use a Response of the server, so they finish before stop(). That in turn lets run()
  // return and its thread be joined; the file goes last, when nothing serves it.
  void TearDown() override {
    release_later();
    for (auto& worker : workers_) worker.join();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    if (!file_.empty()) std::filesystem::remove(file_);
  }

  void handle(const Request& req, Response& res) {
    // Reports the request as the handler saw it. The body comes last, so a test can check it by
    // the end of the text.
    if (req.path == "/echo") {
      std::string text = "path=" + req.path + "\nquery=" + req.query + "\n";
      for (const auto& [name, value] : req.headers) text += name + "=" + value + "\n";
      text += "body=" + req.body;
      return res.set_content(text, "text/plain");
    }
    // Both paths hand over the same whole content, one from disk and one from memory, and leave it
    // to the server to cut out ranges. The same expectations therefore fit both.
    if (req.path == "/file" || req.path == "/view") {
      res.ranges = true;
      if (req.path == "/file") return res.set_file(*OpenFile::open(file_), "application/pdf");
      res.view = content_;
      return res.set_header("Content-Type", "application/pdf");
    }
    if (req.path == "/dated") {
      res.ranges = true;
      res.set_header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
      return res.set_content("0123456789", "text/plain");
    }
    if (req.path == "/later") {
      // Finished on a thread of its own once the test lets it.
      res.later = [this](Response& r, std::function<void()> finish) {
        // Guards workers_, since several serving threads may get here at once. The new worker
        // needs the same lock and so waits at least until this call has added it.
        std::lock_guard lock(later_lock_);
        workers_.emplace_back([this, &r, finish] {
          std::unique_lock lock(later_lock_);
          // The flag is tested before sleeping, so a release that came earlier is not missed and a
          // spurious wakeup does not finish the answer. `r` is held by reference and is filled
          // before finish() is called.
          later_ready_.wait(lock, [this] { return later_released_; });
          r.set_content("late", "text/plain");
          finish();
        });
      };
      return;
    }
    if (req.path == "/throw") throw std::runtime_error("broken");
    res.set_content("ok", "text/plain");
  }

  void make_file(size_t size) {
    content_.resize(size);
    // The i * 7 term alone would repeat every 26 bytes; i / 251 shifts the pattern, so a misplaced
    // block is likely to show. Byte 251 is (1757 + 1) % 26 = 16, 'q', where the unshifted pattern
    // has 'p'.
    for (size_t i = 0; i < size; ++i) content_[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    // The process id keeps test processes running side by side from sharing a file.
    file_ = std::filesystem::temp_directory_path() / ("lumora-http-" + std::to_string(::getpid()));
    std::ofstream(file_, std::ios::binary) << content_;
  }

  // Sets the flag under the lock, so a worker between its test and its sleep cannot miss the
  // wakeup. Repeating it does no harm: a test may release early and TearDown() does so again.
  void release_later() {
    std::lock_guard lock(later_lock_);
    later_released_ = true;
    later_ready_.notify_all();
  }

  // Guards later_released_ and the adding of workers.
  std::mutex later_lock_;
  std::condition_variable later_ready_;
  bool later_released_ = false;
  std::vector<std::thread> workers_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string content_;
  std::filesystem::path file_;
};

// Percent escapes and plus signs must come through undecoded in field values and in the query; a
// decoded Origin, for one, would no longer be the text the client sent.
TEST_F(ServerTest, HeaderValuesReachTheHandlerExactlyAsSent) {
  start();
  auto a = round_trip(port_,
                      "POST /echo?q=%E4%B8%AD HTTP/1.1\r\nHost: x\r\n"
                      "Origin: lumora%3A%2F%2Flocalhost\r\nAuthorization: Bearer%20abc\r\n"
                      "X-Plus: a+b%2Bc\r\nContent-Length: 5\r\n\r\nhello");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_NE(a->body.find("Origin=lumora%3A%2F%2Flocalhost\n"), std::string::npos) << a->body;
  EXPECT_NE(a->body.find("Authorization=Bearer%20abc\n"), std::string::npos);
  EXPECT_NE(a->body.find("X-Plus=a+b%2Bc\n"), std::string::npos);
  EXPECT_NE(a->body.find("path=/echo\nquery=q=%E4%B8%AD\n"), std::string::npos);
  EXPECT_NE(a->body.find("body=hello"), std::string::npos);
}

TEST_F(ServerTest, AHeadOverTheLimitIsRefusedWithoutReadingOn) {
  start();
  std::string fields;
  // About 40 KiB of fields, over the default bound of 32 KiB. The size so far goes into each name,
  // which keeps the names distinct.
  while (fields.size() < 40 * 1024)
    fields += "X-Filler-" + std::to_string(fields.size()) + ": 0123456789\r\n";
  // Complete but too large.
  auto big = round_trip(port_, "GET / HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 431);
  EXPECT_TRUE(big->closed);

  // Never finished: the answer comes once the limit is passed, not when the head ends.
  Socket s(port_);
  ASSERT_TRUE(s.send("GET / HTTP/1.1\r\nHost: x\r\n" + fields));
  std::string pending;
  // Three seconds is less than the default head deadline of five, so the answer must come from the
  // size bound and not from the timeout.
  auto endless = read_answer(s, pending, 3000ms);
  ASSERT_TRUE(endless);
  EXPECT_EQ(endless->status, 431);

  // Just under the limit is served.
  std::string fits = fields.substr(0, 30 * 1024);
  // The cut at 30 KiB may fall inside a field, so the broken tail is dropped back to the last
  // complete line.
  fits.erase(fits.rfind("\r\n") + 2);
  auto ok = round_trip(port_, "GET / HTTP/1.1\r\nHost: x\r\n" + fits + "\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// A line every 200 ms would keep the connection open for good if each one restarted the deadline.
// The lower bound of 700 ms leaves room for the server's clock starting before the client's, the
// upper one for a slow machine.
TEST_F(ServerTest, ATricklingHeadIsClosedAtTheDeadline) {
  ServerOptions options;
  options.head_deadline = 1000ms;
  start(options);
  Socket trickle(port_);
  ASSERT_TRUE(trickle.send("GET / HTTP/1.1\r\n"));
  auto took = time_to_close(trickle, 5000ms, "X-Slow: 1\r\n", 200ms);
  ASSERT_TRUE(took) << "still open after 5 s";
  EXPECT_GE(took->count(), 700);
  EXPECT_LE(took->count(), 3000);

  // A connection that never says anything goes the same way.
  Socket idle(port_);
  ASSERT_TRUE(idle.ok());
  EXPECT_TRUE(time_to_close(idle, 5000ms, "", 200ms));
}

// Three hundred connections wait on two serving threads, half of them silent and half stuck inside
// a field. If a waiting connection held a thread, two would be enough to stall the requests below.
TEST_F(ServerTest, HeldConnectionsDoNotDelayOthers) {
  ServerOptions options;
  options.threads = 2;
  start(options);
  std::vector<Socket> held;
  for (int i = 0; i < 300; ++i) {
    held.emplace_back(port_);
    ASSERT_TRUE(held.back().ok());
    if (i % 2) held.back().send("GET / HTTP/1.1\r\nX-Half: ");
  }
  for (int i = 0; i < 20; ++i) {
    auto start_time = Clock::now();
    auto a = round_trip(port_, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "ok");
    // Generous for a loaded test machine; a thread-per-connection server waits seconds here.
    EXPECT_LT(Clock::now() - start_time, 1000ms);
  }
}

TEST_F(ServerTest, RangesAreCoalescedBoundedAndStreamed) {
  make_file(250000);
  start();
  for (std::string path : {"/file", "/view"}) {
    SCOPED_TRACE(path);
    auto get = [&](const std::string& range) {
      return round_trip(port_,
                        "GET " + path + " HTTP/1.1\r\nHost: x\r\nRange: " + range + "\r\n\r\n");
    };
    std::string many = "bytes=0-";
    for (int i = 0; i < 2600; ++i) many += ",0-";
    // The header carries 2601 ranges but is under 8 KiB, so it passes the head bound and it is the
    // range limit that turns it into a plain 200.
    auto whole = get(many);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, content_);

    // The overlap is merged to 0-149, and a single remaining range is sent as a plain body of 150
    // bytes without multipart framing.
    auto merged = get("bytes=0-99,50-149");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->status, 206);
    EXPECT_EQ(merged->headers["content-range"], "bytes 0-149/250000");
    EXPECT_EQ(merged->body, content_.substr(0, 150));

    // Asked for in reverse, the two parts come back in order of position, each with its own
    // Content-Range, as they do not touch.
    auto parts = get("bytes=200000-200009,10-19");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->status, 206);
    auto type = parts->headers["content-type"];
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
    // The boundary is chosen by the server, so it is taken from the answer and built into the
    // expected body.
    std::string mark = "--" + type.substr(type.find('=') + 1);
    std::string expected =
        mark + "\r\nContent-Type: application/pdf\r\nContent-Range: bytes 10-19/250000\r\n\r\n" +
        content_.substr(10, 10) + "\r\n" + mark +
        "\r\nContent-Type: application/pdf\r\nContent-Range: bytes 200000-200009/250000\r\n\r\n" +
        content_.substr(200000, 10) + "\r\n" + mark + "--\r\n";
    EXPECT_EQ(parts->body, expected);

    // The last byte is 249999, so a range from 250000 has nothing to give; the answer names the
    // size instead.
    auto beyond = get("bytes=250000-");
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(beyond->headers["content-range"], "bytes */250000");
    EXPECT_EQ(beyond->body, "");

    // These answers carry no ETag, so the named one cannot match and the Range field is ignored in
    // favour of the whole content.
    auto guarded = round_trip(port_, "GET " + path +
                                         " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n"
                                         "If-Range: \"old\"\r\n\r\n");
    ASSERT_TRUE(guarded);
    EXPECT_EQ(guarded->status, 200);
    EXPECT_EQ(guarded->body.size(), content_.size());
  }
}

TEST_F(ServerTest, IfRangeWithADateAnswersAPartOnlyForTheSameDate) {
  start();
  auto get = [&](const std::string& if_range) {
    return round_trip(port_, "GET /dated HTTP/1.1\r\nHost: x\r\nRange: bytes=2-4\r\nIf-Range: " +
                                 if_range + "\r\n\r\n");
  };
  auto same = get("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 206);
  EXPECT_EQ(same->body, "234");
  auto other = get("Sun, 06 Nov 1994 08:49:38 GMT");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->body, "0123456789");
}

TEST_F(ServerTest, ABodyOverTheRequestsOwnLimitIsRefusedUnread) {
  // SIZE_MAX leaves other paths to max_body alone. For /small the limit is inclusive: 10 bytes
  // pass and 11 are refused.
  start({}, [](const Request& head) -> size_t { return head.path == "/small" ? 10 : SIZE_MAX; });
  // The head alone is answered: the server does not wait for the announced body.
  Socket s(port_);
  ASSERT_TRUE(s.send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n"));
  std::string pending;
  auto refused = read_answer(s, pending);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_TRUE(refused->closed);

  // A chunked body announces no total, so the limit can only be met while counting: 6 bytes fit,
  // and the second chunk makes 12.
  auto chunked = round_trip(port_,
                            "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);
  auto fits =
      round_trip(port_, "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
  // The same 11 bytes pass on another path, so the limit belongs to the request and not to the
  // server.
  auto elsewhere =
      round_trip(port_, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world");
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(elsewhere->body.find("body=hello world"), std::string::npos);
}

// With a single serving thread, any wait for the unfinished answer inside the server would stop
// the second connection from being served at all.
TEST_F(ServerTest, AnAnswerFinishedElsewhereHoldsNoServingThread) {
  ServerOptions one;
  one.threads = 1;
  start(one);
  Socket waiting(port_);
  ASSERT_TRUE(
      waiting.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\nGET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The only serving thread answers others while that answer is pending.
  auto meanwhile = round_trip(port_, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(meanwhile);
  EXPECT_EQ(meanwhile->body, "ok");
  // Silence here also shows that the pipelined /echo does not overtake the pending answer, which
  // would leave the client matching answers to the wrong requests.
  EXPECT_FALSE(waiting.receive(100ms)) << "answered before the work finished";
  release_later();
  std::string pending;
  auto late = read_answer(waiting, pending);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "late");
  // The request pipelined behind it is answered after it, on the same connection.
  auto next = read_answer(waiting, pending);
  ASSERT_TRUE(next);
  EXPECT_NE(next->body.find("path=/echo"), std::string::npos);
}

TEST_F(ServerTest, LargeFilesArriveWholeOverKeepAlive) {
  // The odd 17 bytes keep the length off a multiple of any even block size, so the last piece is a
  // partial one.
  make_file(5 * 1024 * 1024 + 17);
  start();
  Socket s(port_);
  // Pipelined: both requests in one write.
  ASSERT_TRUE(
      s.send("GET /file HTTP/1.1\r\nHost: x\r\n\r\nHEAD /file HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string pending;
  auto first = read_answer(s, pending, 20000ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 5 MB.
  EXPECT_TRUE(first->body == content_);
  EXPECT_EQ(first->headers["content-type"], "application/pdf");
  // HEAD announces the length and sends nothing: read just the head.
  auto end = Clock::now() + 5000ms;
  // read_answer() would wait for the announced body, so the head is collected by hand, starting
  // from what the first answer left in `pending`.
  while (pending.find("\r\n\r\n") == std::string::npos && Clock::now() < end)
    if (auto more = s.receive(500ms)) pending += *more;
  EXPECT_EQ(pending.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(pending.find("Content-Length: " + std::to_string(content_.size())), std::string::npos);
  // Nothing may follow the blank line; body bytes sent along with the head would make `pending`
  // longer.
  EXPECT_EQ(pending.size(), pending.find("\r\n\r\n") + 4);
}

TEST_F(ServerTest, MalformedOversizedAndFailingRequestsGetTheirStatus) {
  start();
  // The announced 2000000 bytes exceed the default max_body of 1048576 and are refused although
  // none are sent. The absolute target at the end is a valid form and must be served.
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET relative HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", 413},
      {"GET /throw HTTP/1.1\r\nHost: x\r\n\r\n", 500},
      {"GET http://127.0.0.1/echo?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    auto a = round_trip(port_, c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->status, c.status) << c.request;
  }
  // An absolute target may go straight from host to query without a path; "ok" shows that it
  // reaches the handler's default branch.
  auto absolute = round_trip(port_, "GET http://127.0.0.1?a=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->body, "ok");
}

TEST_F(ServerTest, ExpectContinueAndConnectionClose) {
  start();
  Socket s(port_);
  ASSERT_TRUE(
      s.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
             "Content-Length: 3\r\n\r\n"));
  // The body is held back until the interim answer arrives. The exact comparison also shows that
  // nothing else is sent before the body.
  auto interim = s.receive(5000ms);
  ASSERT_TRUE(interim);
  EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(s.send("abc"));
  std::string pending;
  auto echoed = read_answer(s, pending);
  ASSERT_TRUE(echoed);
  EXPECT_NE(echoed->body.find("body=abc"), std::string::npos);
  EXPECT_FALSE(echoed->closed);
  // A client is told to drop an idle connection well before the head deadline (5 s) closes it.
  EXPECT_EQ(echoed->headers["keep-alive"], "timeout=2");

  ASSERT_TRUE(s.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto last = read_answer(s, pending);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->closed);
  EXPECT_EQ(last->headers.count("keep-alive"), 0u);
  // An empty string means the stream ended, while nothing at all means the wait ran out with the
  // connection still open; only the first passes.
  auto after = s.receive(5000ms);
  EXPECT_TRUE(after && after->empty()) << "the server keeps the connection open";
}

// Sixteen connections carry fifty requests each, and every body is unique, such as "3-17", so an
// answer delivered to the wrong client or out of turn does not count.
TEST_F(ServerTest, ManyClientsAtOnceEachGetTheirOwnAnswers) {
  start();
  std::vector<std::thread> clients;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&, i] {
      Socket s(port_);
      std::string pending;
      for (int k = 0; k < 50; ++k) {
        std::string body = std::to_string(i) + "-" + std::to_string(k);
        s.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
        auto a = read_answer(s, pending);
        // The threads only count, and a lost or wrong answer shows as a total below 800. The
        // echoed path and fields come first, so just the end of the text is compared.
        if (a && a->body.ends_with("body=" + body)) ++answered;
      }
    });
  }
  // Joined before the count is read, and before the locals the threads refer to go out of scope.
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, 16 * 50);
}

}  // namespace
}  // namespace lumora::http
