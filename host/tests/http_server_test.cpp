/*
 * Runs a real HttpServer on the loopback interface and talks to it over plain sockets, checking
 * order, framing, slow readers, refusals and parallel connections. The fixture binds a port, runs
 * the server on its own thread and stops it after each test. Requests sent by Client reach the
 * serve handler, whose body the server frames and sends back. Client keeps surplus bytes between
 * calls, so answers that arrive together are taken off one by one in the order received.
 */
#include "platform/loopback/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumora::host {
namespace {

const std::string& big_file() {
  static const std::string data = [] {
    // More than the kernel lets a socket buffer (4 MiB by default), so that a reader that
    // does not read leaves the server with the rest of the answer.
    std::string s(16 << 20, '\0');
    // The letters step by 7 modulo 26 (a, h, o, v, c and so on) and repeat after 26 bytes, so a
    // lost or repeated block shows up unless its length is a multiple of 26.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
    return s;
  }();
  return data;
}

Response serve(const http::Request& req) {
  Response r;
  if (req.path == "/big") {
    r.body = big_file();  // points into data that outlives the server, like the asset tree
  } else if (req.path == "/echo") {
    // Short enough to live inside the string object: the body must follow it when it moves.
    r.owned = std::string(req.body);
    r.body = r.owned;
  } else if (req.path == "/hello") {
    // A string literal lives as long as the program, so the body can refer to it without using
    // owned.
    r.body = "hello";
  } else {
    r.status = 404;
  }
  r.headers.emplace_back("Content-Type", "text/plain");
  return r;
}

class Client {
 public:
  explicit Client(int port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because TCP settles the window scale during the handshake. The small
    // buffer is what lets a test fill the connection.
    if (receive_buffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // send may take only part of the text, so the rest is sent in further rounds. MSG_NOSIGNAL turns
  // a write to a closed connection into an error instead of a SIGPIPE that would end the test
  // program.
  void send_text(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

  // One answer: head and body as framed by Content-Length (none after HEAD or 100).
  struct Answer {
    std::string head;
    std::string body;
  };
  std::optional<Answer> receive(bool head_only = false) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    // The head keeps its closing blank line, which the exact comparison with the 100 Continue
    // answer relies on.
    Answer a{buffer_.substr(0, end + 4), {}};
    buffer_.erase(0, end + 4);
    size_t length = 0;
    // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
    // digits.
    if (auto at = a.head.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(a.head.substr(at + 16));
    // An answer to HEAD states the length of a body that it does not carry; without this reset,
    // receive would wait for bytes that never come or take them from the next answer.
    if (head_only || a.head.starts_with("HTTP/1.1 100")) length = 0;
    while (buffer_.size() < length)
      if (!fill()) return std::nullopt;
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return a;
  }

  // True when the server closes with nothing more to say.
  bool closed_by_server() { return buffer_.empty() && !fill(); }

 private:
  // Returns false on a close, an error or the five-second receive timeout, so a missing answer
  // fails a test instead of hanging it.
  bool fill() {
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

class HttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. It is stored before the thread starts, so tests can
    // read port_ without a lock.
    port_ = server_.bind(0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.run(2); });
  }
  // stop comes first because join waits for run to return. The thread must be joined before the
  // fixture goes, since destroying a joinable std::thread ends the program.
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  HttpServer server_{serve};
  int port_ = 0;
  std::thread thread_;
};

const std::string kGet = "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n";

// All four requests go out in one send. If HEAD were answered with a body, its bytes would stand
// before the next head and the echo checks would fail.
TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  c.send_text(kGet + "HEAD /hello HTTP/1.1\r\nHost: h\r\n\r\n" +
              "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok" +
              "GET /missing HTTP/1.1\r\nHost: h\r\n\r\n");
  auto get = c.receive();
  ASSERT_TRUE(get);
  EXPECT_TRUE(get->head.starts_with("HTTP/1.1 200 OK\r\n")) << get->head;
  EXPECT_NE(get->head.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(get->head.find("\r\nDate: "), std::string::npos);
  EXPECT_EQ(get->body, "hello");
  auto head = c.receive(true);
  ASSERT_TRUE(head);
  EXPECT_NE(head->head.find("Content-Length: 5\r\n"), std::string::npos);
  auto echo = c.receive();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "ok");
  auto missing = c.receive();
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->head.starts_with("HTTP/1.1 404 Not Found\r\n"));
  // Still open for more.
  c.send_text(kGet);
  auto again = c.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "hello");
}

TEST_F(HttpServerTest, ALargeBodyReachesASlowReaderIntact) {
  Client c(port_, 4096);
  ASSERT_TRUE(c.connected());
  c.send_text("GET /big HTTP/1.1\r\nHost: h\r\n\r\nHEAD /big HTTP/1.1\r\nHost: h\r\n\r\n" + kGet);
  // Nothing is read until the socket is full and the server has had to keep the rest.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server_.stalled_writes() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(server_.stalled_writes(), 0u) << "the answer never filled the socket";
  auto big = c.receive();
  ASSERT_TRUE(big);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 16 MiB.
  EXPECT_TRUE(big->body == big_file());
  auto head = c.receive(true);
  ASSERT_TRUE(head);
  EXPECT_NE(head->head.find("Content-Length: 16777216\r\n"), std::string::npos);
  auto next = c.receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "hello");
}

// A valid request follows each bad one and must stay unanswered: closed_by_server needs an empty
// buffer after the first answer. Each case opens its own connection because the server ends the
// previous one.
TEST_F(HttpServerTest, ARefusedRequestGetsItsStatusAndTheConnectionCloses) {
  struct Case {
    std::string request;
    std::string status_line;
  };
  for (const Case& k : {
           Case{"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           Case{"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                "HTTP/1.1 411 Length Required"},
           Case{"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999\r\n\r\n",
                "HTTP/1.1 413 Content Too Large"},
           Case{"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(40000, 'x') + "\r\n\r\n",
                "HTTP/1.1 431 Request Header Fields Too Large"},
       }) {
    Client c(port_);
    ASSERT_TRUE(c.connected());
    c.send_text(k.request + kGet);
    auto answer = c.receive();
    ASSERT_TRUE(answer) << k.status_line;
    EXPECT_TRUE(answer->head.starts_with(k.status_line + "\r\n")) << answer->head;
    EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(c.closed_by_server()) << k.status_line;
  }
}

TEST_F(HttpServerTest, ConnectionCloseEndsAfterTheAnswer) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  c.send_text("GET /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n" + kGet);
  auto answer = c.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "hello");
  EXPECT_TRUE(c.closed_by_server());
}

// The client holds back the body until the interim answer arrives, so a server that waited for the
// body first would run into the timeout.
TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  c.send_text(
      "POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  auto interim = c.receive();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->head, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send_text("abc");
  auto answer = c.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "abc");
}

TEST_F(HttpServerTest, ManyConnectionsAtOnce) {
  std::vector<std::thread> clients;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    clients.emplace_back([&, i] {
      Client c(port_);
      for (int k = 0; k < 50; ++k) {
        // The text is unique to a thread and round, such as "3-17", so an answer delivered to the
        // wrong connection is not counted.
        std::string body = std::to_string(i) + "-" + std::to_string(k);
        c.send_text("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        auto answer = c.receive();
        if (answer && answer->body == body) ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, 16 * 50);
}

}  // namespace
}  // namespace lumora::host
