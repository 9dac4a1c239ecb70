/*
 * Serves HTTP/1.0 and 1.1 over Boost.Asio and Beast, with one event loop per thread. Each accepted
 * connection becomes a Session tied to one loop, where its steps follow each other as callbacks:
 * read the head, read the body, call the handler, write the answer, then read the next head or
 * drain and close. An answer is laid out as pieces of memory or spans of a file, which lets files
 * stream in chunks and ranges pick out parts. bind() has to succeed before run(), which blocks
 * until the loops stop; the stopping and draining flags tell sessions to wind down.
 */
#include "http/server.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <ctime>
#include <deque>
#include <random>
#include <thread>

namespace lumora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr size_t kChunk = 64 * 1024;
// After an answer that ends the connection, what the client still sends is read and dropped
// for a moment, so that closing does not reset the connection before the answer is read.
constexpr size_t kDrainLimit = 1 << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

bool field_safe(std::string_view s) {
  // The explicit length 3 makes the NUL one of the characters searched for; a plain literal would
  // end there.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Origin form, the absolute form a proxy-minded client may send, or "*" for OPTIONS.
bool split_target(std::string_view target, std::string_view method, Request& req) {
  if (target == "*") {
    if (method != "OPTIONS") return false;
    req.path = "*";
    return true;
  }
  std::string absolute;
  if (istarts_with(target, "http://") || istarts_with(target, "https://")) {
    size_t authority = target.find("//") + 2;
    size_t start = target.find_first_of("/?#", authority);
    // Nothing between "//" and the next delimiter means an empty authority, which is refused.
    if (start == authority) return false;
    std::string_view rest = start == target.npos ? std::string_view() : target.substr(start);
    absolute = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    // From here `target` views the local string, which is fine because path and query are copied
    // out before returning.
    target = absolute;
  }
  if (target.empty() || target.front() != '/') return false;
  target = target.substr(0, target.find('#'));
  auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  req.query = q == target.npos ? std::string() : std::string(target.substr(q + 1));
  return true;
}

std::string boundary() {
  // One generator per thread, so sessions on different loops need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return std::string("lumora-") + text;
}

// Half the idle time we allow, in whole seconds: room for a client's coarse timers.
std::string keep_alive_field(std::chrono::milliseconds head_deadline) {
  // Dividing milliseconds by 2000 halves and converts in one step: 15000 gives 7. The floor of 1
  // avoids announcing a timeout of zero.
  auto seconds = std::max<int64_t>(1, head_deadline.count() / 2000);
  return "Keep-Alive: timeout=" + std::to_string(seconds) + "\r\n";
}

void default_error_page(const Request*, Response& res) {
  res.set_content(std::to_string(res.status) + " " + std::string(reason_phrase(res.status)) + "\n",
                  "text/plain; charset=utf-8");
}

// A stretch of the answer: bytes in memory, or a span of an open file.
struct Piece {
  // Not owned: the bytes live in the session's texts_ or response_ and must stay there until
  // written.
  std::string_view bytes;
  int fd = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Core {
  Server::Handler handler;
  ServerOptions options;
  Server::ErrorPage error_page = default_error_page;
  Server::BodyLimit body_limit;
  std::string keep_alive_hint;  // the Keep-Alive field of answers that keep the connection
  // One event loop per serving thread, each connection on one of them: no locking inside a
  // loop and no hand-over between threads. The first loop also accepts.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // Without these guards a loop with no connections would run out of work and its run() would
  // return.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  // Needs no atomic: accept() is called before the loops start and afterwards only from handlers
  // on the first loop.
  size_t next_loop = 0;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> retry;
  // Both flags are atomic because they are set from the caller's thread and read on the loops.
  std::atomic<bool> stopping = false;
  std::atomic<bool> draining = false;

  void accept();
};

// One connection, answering one request at a time. Each pending operation's callback holds a
// shared_ptr to the session, so it lives exactly as long as something is outstanding and goes away
// once a step starts nothing new.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Core& core)
      : core_(core), stream_(std::move(socket)), buffer_(core.options.max_head + kChunk) {}

  void start() {
    // start() is called on the accepting loop; dispatching moves the work to the connection's own
    // loop, where all later steps run.
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

 private:
  void read_head() {
    if (core_.stopping || core_.draining) return close();
    // A parser handles one message, so each request gets a new one. buffer_ is kept, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(core_.options.max_head));
    parser_->body_limit(core_.options.max_body);
    stream_.expires_after(core_.options.head_deadline);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, size_t) { self->on_head(ec); });
  }

  static bool is_parse_error(const error_code& ec) {
    // Beast's HTTP errors share one category. The two exceptions mean the client closed the
    // connection, so it is closed here without an answer, as for socket errors and timeouts.
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
  }

  void on_head(error_code ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) return fail(431);
    if (ec == bhttp::error::body_limit) return fail(413);
    if (ec) return is_parse_error(ec) ? fail(400) : close();
    const auto& msg = parser_->get();
    if (msg.version() < 10 || msg.version() > 11) return fail(505);
    request_ = Request{};
    request_.method = std::string(msg.method_string());
    request_.target = std::string(msg.target());
    request_.version = static_cast<int>(msg.version());
    if (!split_target(request_.target, request_.method, request_)) return fail(400);
    for (const auto& field : msg)
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (parser_->is_done()) return respond();
    // The request's own bound: a body it cannot take is refused before it is read.
    uint64_t limit = core_.options.max_body;
    // The per-request limit can only lower the general one.
    if (core_.body_limit) limit = std::min<uint64_t>(limit, core_.body_limit(request_));
    // A declared length is refused at once. A chunked body declares none, so the parser's limit
    // below stops it while it is being read.
    if (auto length = parser_->content_length(); length && *length > limit) return fail(413);
    parser_->body_limit(limit);
    auto expect_field = msg[bhttp::field::expect];
    std::string_view expect(expect_field.data(), expect_field.size());
    // The go-ahead is sent only after the checks above, so a client that waits for it gets the 413
    // before sending its body.
    if (iequals(expect, "100-continue")) {
      stream_.expires_after(core_.options.write_deadline);
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](error_code e, size_t) {
                                 if (e) return self->close();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(core_.options.body_deadline);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](error_code ec, size_t) {
                        if (ec == bhttp::error::body_limit) return self->fail(413);
                        if (ec) return is_parse_error(ec) ? self->fail(400) : self->close();
                        self->respond();
                      });
  }

  void respond() {
    auto& msg = parser_->get();
    request_.body = std::move(msg.body());
    // This must be read before parser_.reset(), because `msg` refers into the parser.
    bool keep_alive = msg.keep_alive();
    parser_.reset();

    Response res;
    try {
      core_.handler(request_, res);
      if (res.later) return wait_for(std::move(res), keep_alive);
    } catch (...) {
      // Drops whatever the handler had filled in before it threw, so the error page starts from an
      // empty response.
      res = Response{};
      res.status = 500;
      core_.error_page(&request_, res);
    }
    answer(&request_, std::move(res), keep_alive);
  }

  // The handler's work goes on elsewhere; the answer leaves once it says so. Reading the
  // next request waits too, so answers keep their order.
  void wait_for(Response res, bool keep_alive) {
    // Taken out first, so that the stored response no longer carries the callback when it is sent.
    auto later = std::move(res.later);
    res.later = nullptr;
    // The work gets a reference to this member, which stays in place until finish() leads to the
    // answer.
    response_ = std::move(res);
    auto finish = [self = shared_from_this(), keep_alive] {
      // finish() may be called on any thread; posting brings the answer back to the connection's
      // loop. The captured `self` keeps the session alive while no socket operation is pending.
      asio::post(self->stream_.get_executor(), [self, keep_alive] {
        self->answer(&self->request_, std::move(self->response_), keep_alive);
      });
    };
    try {
      later(response_, std::move(finish));
    } catch (...) {
      Response failed;
      failed.status = 500;
      core_.error_page(&request_, failed);
      answer(&request_, std::move(failed), keep_alive);
    }
  }

  // Answers an error found while reading. The error page gets no request, and the connection ends
  // because the unread input may not stand at the start of a new message.
  void fail(int status) {
    Response res;
    res.status = status;
    core_.error_page(nullptr, res);
    answer(nullptr, std::move(res), false);
  }

  // A stretch of the body source.
  Piece source(uint64_t offset, uint64_t length) const {
    // Only the span is recorded for a file; its bytes are read when the piece is written.
    if (response_.file) return {{}, response_.file->fd(), offset, length};
    std::string_view all = response_.view ? *response_.view : std::string_view(response_.body);
    return {all.substr(offset, length)};
  }

  // Adds the body's pieces after the head's and sets `length` to the bytes they hold. It may also
  // change the status and headers, so it has to run before the head is written.
  void plan_body(const Request* req, uint64_t& length) {
    uint64_t size = response_.content_size();
    length = size;
    bool rangeable = req && response_.ranges && response_.status == 200 &&
                     (req->method == "GET" || req->method == "HEAD");
    auto range = rangeable ? req->header("Range") : std::nullopt;
    if (!range || !if_range_holds(req->header("If-Range"), response_.header("ETag"),
                                  response_.header("Last-Modified"))) {
      pieces_.push_back(source(0, size));
      return;
    }
    RangePlan plan = plan_ranges(*range, size, core_.options.max_ranges);
    if (plan.kind == RangePlan::Kind::whole) {
      pieces_.push_back(source(0, size));
      return;
    }
    if (plan.kind == RangePlan::Kind::unsatisfiable) {
      response_.status = 416;
      response_.file.reset();
      response_.view.reset();
      response_.body.clear();
      std::erase_if(response_.headers,
                    [](const auto& h) { return iequals(h.first, "Content-Type"); });
      response_.set_header("Content-Range", "bytes */" + std::to_string(size));
      length = 0;
      return;
    }
    auto total = std::to_string(size);
    if (plan.ranges.size() == 1) {
      const ByteRange& r = plan.ranges.front();
      response_.status = 206;
      response_.set_header("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                                std::to_string(r.last) + "/" + total);
      pieces_.push_back(source(r.first, r.length()));
      length = r.length();
      return;
    }
    // Several ranges: one multipart answer, unless its framing would make it larger than the
    // whole representation, which is then cheaper to send.
    std::string type(response_.header("Content-Type").value_or(""));
    std::string mark = boundary();
    uint64_t multipart = 0;
    std::vector<std::string> framing;
    for (const ByteRange& r : plan.ranges) {
      std::string part = "--" + mark + "\r\n";
      if (!type.empty()) part += "Content-Type: " + type + "\r\n";
      part += "Content-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) +
              "/" + total + "\r\n\r\n";
      // The line break before a boundary belongs to the framing, so every part but the first
      // starts with one. It is inserted before the size is added up.
      if (!framing.empty()) part.insert(0, "\r\n");
      multipart += part.size() + r.length();
      framing.push_back(std::move(part));
    }
    framing.push_back("\r\n--" + mark + "--\r\n");
    multipart += framing.back().size();
    // Two single bytes of a 100-byte file would need more framing than the file has bytes, so the
    // whole is sent with status 200.
    if (multipart > size) {
      pieces_.push_back(source(0, size));
      return;
    }
    response_.status = 206;
    response_.set_header("Content-Type", "multipart/byteranges; boundary=" + mark);
    for (size_t i = 0; i < plan.ranges.size(); ++i) {
      // texts_ is a deque because adding at its end leaves earlier strings in place. In a vector,
      // growth would move them and could break the views held by pieces.
      pieces_.push_back({texts_.emplace_back(std::move(framing[i]))});
      pieces_.push_back(source(plan.ranges[i].first, plan.ranges[i].length()));
    }
    pieces_.push_back({texts_.emplace_back(std::move(framing.back()))});
    length = multipart;
  }

  void answer(const Request* req, Response res, bool keep_alive) {
    response_ = std::move(res);
    keep_alive_ = keep_alive && !core_.stopping && !core_.draining;
    texts_.clear();
    pieces_.clear();
    next_ = 0;
    // The head takes the first text and the first piece now but is filled in last, once the body
    // plan has settled status, headers and length.
    std::string& head = texts_.emplace_back();
    pieces_.push_back({});

    uint64_t length = 0;
    int status = response_.status;
    bool bodiless = status < 200 || status == 204 || status == 304;
    if (!bodiless) plan_body(req, length);
    // Read again because planning may have turned 200 into 206 or 416.
    status = response_.status;
    // Keeps only the head's piece. For HEAD the length computed above is still announced, as it
    // would be for GET.
    if (bodiless || (req && req->method == "HEAD")) pieces_.resize(1);

    head.reserve(256);
    head +=
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
    for (const auto& [name, value] : response_.headers) {
      // The server writes the first three itself, so a handler's copies are skipped. Names or
      // values holding CR, LF or NUL are left out because they could end the field early.
      if (iequals(name, "Content-Length") || iequals(name, "Connection") ||
          iequals(name, "Transfer-Encoding") || name.empty() || !field_safe(name) ||
          !field_safe(value))
        continue;
      head += name + ": " + value + "\r\n";
    }
    if (!bodiless) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keep_alive_) {
      head += "Connection: close\r\n";
    } else {
      if (req && req->version == 10) head += "Connection: keep-alive\r\n";
      // The connection is closed once the next head has not come within the deadline. A client
      // told a shorter idle time drops the connection first, rather than sending a request
      // into one we are closing (its idle timers are coarse, and it sends only idempotent
      // requests again, if any).
      head += core_.keep_alive_hint;
    }
    head += "Date: " + http_date() + "\r\n\r\n";
    // Set only now, since appending to the string could have moved its bytes.
    pieces_.front().bytes = head;
    write_next();
  }

  // Sends the next write's worth of pieces and calls itself again when that write completes. The
  // deadline is renewed for each write, so a long answer may take longer in total.
  void write_next() {
    if (next_ == pieces_.size()) return finished();
    stream_.expires_after(core_.options.write_deadline);
    auto done = [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->close();
      self->write_next();
    };
    Piece& piece = pieces_[next_];
    if (piece.fd >= 0) {
      chunk_.resize(kChunk);
      // At most 64 KiB per turn: a 150000-byte span goes out as 65536, 65536 and 18928 bytes.
      size_t want = static_cast<size_t>(std::min<uint64_t>(piece.length, kChunk));
      // pread takes its own offset, so responses sharing a descriptor do not disturb each other's
      // position.
      ssize_t got =
          want ? ::pread(piece.fd, chunk_.data(), want, static_cast<off_t>(piece.offset)) : 0;
      // A file that shrank under us cannot fill the announced length: the answer is cut.
      if (got <= 0 && want) return close();
      piece.offset += static_cast<uint64_t>(got);
      piece.length -= static_cast<uint64_t>(got);
      // The piece moves on before the write starts, but chunk_ is refilled only after it
      // completes.
      if (piece.length == 0) ++next_;
      return asio::async_write(stream_, asio::buffer(chunk_.data(), static_cast<size_t>(got)),
                               done);
    }
    // Consecutive pieces in memory leave in one write.
    buffers_.clear();
    while (next_ < pieces_.size() && pieces_[next_].fd < 0) {
      if (!pieces_[next_].bytes.empty())
        buffers_.emplace_back(pieces_[next_].bytes.data(), pieces_[next_].bytes.size());
      ++next_;
    }
    asio::async_write(stream_, buffers_, done);
  }

  void finished() {
    // Releases the body and any open file before the wait for the next request.
    response_ = Response{};
    texts_.clear();
    pieces_.clear();
    if (keep_alive_) return read_head();
    linger();
  }

  void linger() {
    error_code ec;
    // Only the sending side is closed: the client sees the end of the answer while its remaining
    // bytes can still be read.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Set once for the whole drain and not renewed per read, so a client that keeps sending cannot
    // extend it.
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->close();
                              self->drain();
                            });
  }

  void close() {
    error_code ec;
    stream_.socket().close(ec);
  }

  Core& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request request_;
  Response response_;
  std::deque<std::string> texts_;  // the head and multipart framing that pieces point into
  std::vector<Piece> pieces_;
  size_t next_ = 0;
  std::vector<asio::const_buffer> buffers_;
  std::vector<char> chunk_;
  bool keep_alive_ = false;
  std::array<char, 4096> scratch_{};
  size_t drained_ = 0;
};

void Core::accept() {
  // Loops take turns: with three, accepts go to 0, 1, 2, then 0 again. The loop is picked first
  // because the new socket is created on it.
  asio::io_context& loop = *loops[next_loop++ % loops.size()];
  acceptor->async_accept(loop, [this](error_code ec, tcp::socket socket) {
    // Closing the acceptor ends the chain here, since no further accept is started.
    if (!acceptor->is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      retry->expires_after(std::chrono::milliseconds(100));
      retry->async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), *this)->start();
    accept();
  });
}

// Hundreds of held connections need more descriptors than the usual soft limit of 1024.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

struct Server::Impl : Core {};

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->options = options;
  impl_->keep_alive_hint = keep_alive_field(options.head_deadline);
  // At least one loop is made even for zero threads, because the acceptor and retry timer need the
  // first.
  for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
    // The hint of 1 matches run(), which gives each loop a single thread.
    impl_->loops.push_back(std::make_unique<asio::io_context>(1));
    impl_->keep_running.push_back(asio::make_work_guard(*impl_->loops.back()));
  }
  impl_->acceptor = std::make_unique<tcp::acceptor>(*impl_->loops.front());
  impl_->retry = std::make_unique<asio::steady_timer>(*impl_->loops.front());
}

Server::~Server() { stop(); }

// A plain assignment to something the loops read without a lock, so it belongs before run(). The
// same holds for the body limit.
void Server::set_error_page(ErrorPage page) { impl_->error_page = std::move(page); }

void Server::set_body_limit(BodyLimit limit) { impl_->body_limit = std::move(limit); }

int Server::bind(const std::string& host, int port) {
  error_code ec;
  // Takes a literal address and looks up no names, so "localhost" gives -1.
  auto address = asio::ip::make_address(host, ec);
  if (ec || port < 0 || port > 65535) return -1;
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = *impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(1024, ec);
  if (ec) {
    acceptor.close(ec);
    return -1;
  }
  raise_descriptor_limit();
  // Asks the socket for its port, so binding to port 0 returns the one the system picked.
  return acceptor.local_endpoint().port();
}

void Server::run() {
  if (impl_->stopping) return;
  impl_->accept();
  std::vector<std::thread> threads;
  // The calling thread serves the first loop itself, so threads are started only from index 1.
  for (size_t i = 1; i < impl_->loops.size(); ++i)
    threads.emplace_back([loop = impl_->loops[i].get()] { loop->run(); });
  impl_->loops.front()->run();
  for (auto& t : threads) t.join();
}

void Server::stop_accepting() {
  // Sessions see the flag at their next answer or head and then close, while requests in progress
  // are still answered.
  impl_->draining = true;
  if (!impl_->acceptor || impl_->loops.empty()) return;
  // Posted so that the acceptor is closed on the loop that uses it, not on the caller's thread.
  asio::post(*impl_->loops.front(), [this] {
    error_code ec;
    impl_->acceptor->close(ec);
  });
}

void Server::stop() {
  impl_->stopping = true;
  // Stopping a loop makes its run() return without waiting for open connections, so unfinished
  // answers are cut off.
  for (auto& loop : impl_->loops) loop->stop();
}

}  // namespace lumora::http
