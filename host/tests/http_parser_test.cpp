/*
 * Checks how the request parser accepts, refuses and resumes input, and how response heads and
 * dates are written. The table tests push one whole input through a fresh parser by way of
 * parse_once. The connection tests use feed, which parses a growing buffer again after each piece
 * and erases what a finished request consumed. The request's text fields are views into the parsed
 * bytes, so they are copied or compared before those bytes go away. A seeded random test runs the
 * same parse-and-erase loop on damaged input and checks its bounds.
 */
#include "platform/loopback/http_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace lumora::host::http {
namespace {

// Holds a copy of the request, because the parser that filled it is gone when parse_once returns.
// The copied text fields still point into the input, so calls that pass a temporary string may
// look at result alone.
struct Parsed {
  ParseResult result;
  Request request;
};

Parsed parse_once(std::string_view input, Limits limits = {}) {
  RequestParser parser(limits);
  ParseResult r = parser.parse(input);
  return {r, parser.request()};
}

struct GoodCase {
  const char* name;
  std::string input;
  std::string method, path;
  int minor_version;
  bool keep_alive;
  std::string body;
  size_t headers;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoodCase. Failures then show the case name.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class WellFormed : public testing::TestWithParam<GoodCase> {};

TEST_P(WellFormed, Parses) {
  const GoodCase& c = GetParam();
  auto [r, req] = parse_once(c.input);
  ASSERT_EQ(r.state, ParseState::complete) << r.error_status;
  EXPECT_EQ(r.consumed, c.input.size());
  EXPECT_EQ(req.method, c.method);
  EXPECT_EQ(req.path, c.path);
  EXPECT_EQ(req.minor_version, c.minor_version);
  EXPECT_EQ(req.keep_alive, c.keep_alive);
  EXPECT_EQ(req.body, c.body);
  EXPECT_EQ(req.headers.size(), c.headers);
}

// HTTP/1.7 is reported as minor version 1, percent escapes stay undecoded, and an absolute target
// without a path yields "/". Connection is matched as a list and without regard to case, so
// "Close" and "upgrade, close" both clear keep_alive. In RepeatedEqualLengths the three values
// agree on 3, so the body is "abc", while headers is 3 for Host plus two Content-Length lines.
INSTANTIATE_TEST_SUITE_P(
    Table, WellFormed,
    testing::Values(
        GoodCase{"Get", "GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/index.html", 1,
                 true, "", 1},
        GoodCase{"QueryDropped", "GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/a/b", 1,
                 true, "", 1},
        GoodCase{"EncodedPathKept", "GET /a%20b/%2e%2e HTTP/1.1\r\nHost: a\r\n\r\n", "GET",
                 "/a%20b/%2e%2e", 1, true, "", 1},
        GoodCase{"AbsoluteForm", "GET http://127.0.0.1:9/x/y?q HTTP/1.1\r\nHost: a\r\n\r\n", "GET",
                 "/x/y", 1, true, "", 1},
        GoodCase{"AbsoluteFormNoPath", "GET HTTP://h HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/", 1,
                 true, "", 1},
        GoodCase{"OptionsStar", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", "OPTIONS", "*", 1, true,
                 "", 1},
        GoodCase{"ConnectionClose", "GET / HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n", "GET",
                 "/", 1, false, "", 2},
        GoodCase{"ConnectionList",
                 "GET / HTTP/1.1\r\nHost: a\r\nConnection: upgrade, close\r\n\r\n", "GET", "/", 1,
                 false, "", 2},
        GoodCase{"Http10ClosesByDefault", "GET / HTTP/1.0\r\n\r\n", "GET", "/", 0, false, "", 0},
        GoodCase{"Http10KeepAlive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET", "/",
                 0, true, "", 1},
        GoodCase{"LaterMinorVersionIsOneOne", "GET / HTTP/1.7\r\nHost: a\r\n\r\n", "GET", "/", 1,
                 true, "", 1},
        GoodCase{"BareLineFeeds", "GET / HTTP/1.1\nHost: a\n\n", "GET", "/", 1, true, "", 1},
        GoodCase{"LeadingBlankLinesSkipped", "\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET",
                 "/", 1, true, "", 1},
        GoodCase{"ValueWhitespaceTrimmedEmptyAllowed",
                 "GET / HTTP/1.1\r\nHost:a\r\nX-E:\r\nX-T: \t v \t\r\n\r\n", "GET", "/", 1, true,
                 "", 3},
        GoodCase{"Body",
                 "POST /nimbo/ipc HTTP/1.1\r\nHost: a\r\nContent-Length: 15\r\n\r\n"
                 "{\"op\":\"loaded\"}",
                 "POST", "/nimbo/ipc", 1, true, "{\"op\":\"loaded\"}", 2},
        GoodCase{"RepeatedEqualLengths",
                 "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\n"
                 "abc",
                 "POST", "/", 1, true, "abc", 3},
        GoodCase{"NoLengthNoBody", "POST / HTTP/1.1\r\nHost: a\r\n\r\n", "POST", "/", 1, true, "",
                 1},
        GoodCase{"UnknownMethodIsAToken", "BREW /pot HTTP/1.1\r\nHost: a\r\n\r\n", "BREW", "/pot",
                 1, true, "", 1},
        GoodCase{"NonAsciiValue", "GET / HTTP/1.1\r\nHost: a\r\nX-Name: \xe5\xad\xa6\r\n\r\n",
                 "GET", "/", 1, true, "", 2}));

struct BadCase {
  const char* name;
  std::string input;
  int status;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class Malformed : public testing::TestWithParam<BadCase> {};

TEST_P(Malformed, IsRefusedWithItsStatus) {
  const BadCase& c = GetParam();
  auto [r, req] = parse_once(c.input);
  EXPECT_EQ(r.state, ParseState::error);
  EXPECT_EQ(r.error_status, c.status);
}

// Gives a row a valid Host line, so that it is refused for its own defect and not for the missing
// Host that NoHostIn11 tests.
const std::string kHost = "Host: a\r\n";

// A length of 99999999999999999999 does not fit in 64 bits and gives 400, while 1048577, one more
// than 1 MiB, is a readable number over the default body limit and gives 413. Transfer-Encoding
// gives 411 when chunked comes last, even beside a Content-Length, but 400 when another coding
// follows it. NulInValue adds its zero byte as a char, because a literal converted to std::string
// would end there.
INSTANTIATE_TEST_SUITE_P(
    Table, Malformed,
    testing::Values(
        BadCase{"NoVersion", "GET /\r\n\r\n", 400},
        BadCase{"TwoSpaces", "GET  / HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadCase{"TrailingSpace", "GET / HTTP/1.1 \r\n" + kHost + "\r\n", 400},
        BadCase{"LowerCaseVersion", "GET / http/1.1\r\n" + kHost + "\r\n", 400},
        BadCase{"Http2", "GET / HTTP/2.0\r\n" + kHost + "\r\n", 505},
        BadCase{"Http09", "GET / HTTP/0.9\r\n\r\n", 505},
        BadCase{"MethodNotToken", "G(T / HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadCase{"RelativeTarget", "GET index.html HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadCase{"StarForGet", "GET * HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadCase{"AbsoluteWithoutHost", "GET http:///x HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadCase{"ControlInTarget", "GET /a\x01 HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadCase{"NonAsciiTarget", "GET /\xe5 HTTP/1.1\r\n" + kHost + "\r\n", 400},
        BadCase{"BareCarriageReturn", "GET / HTTP/1.1\r\nHost: a\rX: y\r\n\r\n", 400},
        BadCase{"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        BadCase{"NoColon", "GET / HTTP/1.1\r\n" + kHost + "Junk\r\n\r\n", 400},
        BadCase{"EmptyName", "GET / HTTP/1.1\r\n" + kHost + ": v\r\n\r\n", 400},
        BadCase{"ObsoleteFolding", "GET / HTTP/1.1\r\n" + kHost + "X: a\r\n b\r\n\r\n", 400},
        BadCase{"NulInValue", "GET / HTTP/1.1\r\n" + kHost + "X: a" + '\0' + "b\r\n\r\n", 400},
        BadCase{"NoHostIn11", "GET / HTTP/1.1\r\n\r\n", 400},
        BadCase{"TwoHosts", "GET / HTTP/1.1\r\n" + kHost + kHost + "\r\n", 400},
        BadCase{"LengthNotNumber", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 1x\r\n\r\n",
                400},
        BadCase{"LengthNegative", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: -1\r\n\r\n",
                400},
        BadCase{"LengthEmpty", "POST / HTTP/1.1\r\n" + kHost + "Content-Length:\r\n\r\n", 400},
        BadCase{"LengthsDiffer",
                "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
                400},
        BadCase{"LengthListDiffers", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 1,2\r\n\r\n",
                400},
        BadCase{"LengthOverflow",
                "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 99999999999999999999\r\n\r\n",
                400},
        BadCase{"Chunked", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n",
                411},
        BadCase{"ChunkedWithLength",
                "POST / HTTP/1.1\r\n" + kHost +
                    "Content-Length: 3\r\nTransfer-Encoding: gzip, chunked\r\n\r\nabc",
                411},
        BadCase{"ChunkedNotLast",
                "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
        BadCase{"BodyTooLarge", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 1048577\r\n\r\n",
                413}));

TEST(RequestParser, LimitsOnHeaderSizeCountAndRequestLine) {
  Limits limits;
  limits.max_header_bytes = 256;
  limits.max_header_count = 4;
  limits.max_request_line = 64;

  // The request line, Host and "X: " take 28 bytes before the 300 letters, so the limit of 256 is
  // passed inside the value of X.
  std::string big_field = "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(300, 'v') + "\r\n\r\n";
  EXPECT_EQ(parse_once(big_field, limits).result.error_status, 431);
  // Refused before the end of the header section arrives, so it cannot be held open.
  EXPECT_EQ(parse_once(big_field.substr(0, 270), limits).result.error_status, 431);

  // Host and three X lines make exactly the 4 headers allowed; the fifth is refused although the
  // size is far below 256 bytes.
  std::string many = "GET / HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 3; ++i) many += "X: 1\r\n";
  EXPECT_EQ(parse_once(many + "\r\n", limits).result.state, ParseState::complete);
  EXPECT_EQ(parse_once(many + "X: 1\r\n\r\n", limits).result.error_status, 431);

  // The request line is 5 + 100 + 9 = 114 bytes against a limit of 64. Its first 80 bytes hold no
  // line end, so 414 must come from the length alone.
  std::string long_target = "GET /" + std::string(100, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n";
  EXPECT_EQ(parse_once(long_target, limits).result.error_status, 414);
  EXPECT_EQ(parse_once(long_target.substr(0, 80), limits).result.error_status, 414);

  limits.max_body = 3;
  EXPECT_EQ(
      parse_once("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", limits).result.state,
      ParseState::complete);
  EXPECT_EQ(parse_once("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd", limits)
                .result.error_status,
            413);
}

// Skipped blank lines count against max_header_bytes, or a peer could send them without end. Here
// 60 line ends make 120 bytes, over the limit of 100, while the first 20 bytes are just an
// unfinished request.
TEST(RequestParser, AnEndlessRunOfBlankLinesIsRefused) {
  Limits limits;
  limits.max_header_bytes = 100;
  std::string blanks;
  for (int i = 0; i < 60; ++i) blanks += "\r\n";
  EXPECT_EQ(parse_once(blanks, limits).result.error_status, 400);
  EXPECT_EQ(parse_once(blanks.substr(0, 20), limits).result.state, ParseState::incomplete);
}

// A connection's input: bytes arrive in pieces, complete requests are taken off the front.
std::vector<std::string> feed(RequestParser& parser, const std::vector<std::string>& pieces,
                              bool* failed = nullptr) {
  std::string buffer;
  std::vector<std::string> seen;
  for (const auto& piece : pieces) {
    buffer += piece;
    // One piece can finish several requests, so parsing goes on until the parser wants more; an
    // empty buffer has to report incomplete.
    while (true) {
      ParseResult r = parser.parse(buffer);
      if (r.state == ParseState::error) {
        if (failed) *failed = true;
        return seen;
      }
      if (r.state == ParseState::incomplete) break;
      const Request& req = parser.request();
      // Copies the fields into a new string before the erase below, which shifts the bytes that
      // the views point into.
      seen.push_back(std::string(req.method) + " " + std::string(req.path) + " [" +
                     std::string(req.body) + "]" + (req.keep_alive ? "" : " close"));
      buffer.erase(0, r.consumed);
    }
  }
  return seen;
}

// Content-Length ends the second body after the 5 bytes of hello, so the stray line end must be
// skipped as a blank line before the third request. That request uses bare line feeds, and its
// query is missing from the expected text.
const std::string kPipeline =
    "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
    "POST /nimbo/ipc HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
    "\r\n"  // a stray line end after a body, as some clients send
    "GET /b?q=1 HTTP/1.1\nHost: x\nConnection: close\n\n";
const std::vector<std::string> kPipelineRequests = {"GET /a []", "POST /nimbo/ipc [hello]",
                                                    "GET /b [] close"};

TEST(RequestParser, PipelinedRequestsInOneRead) {
  RequestParser parser;
  EXPECT_EQ(feed(parser, {kPipeline}), kPipelineRequests);
}

// cut runs from 0 to the full size, so the first and last rounds have an empty piece. In between,
// the parser has to resume from inside line ends, names, numbers and the body.
TEST(RequestParser, EverySplitIntoTwoReadsGivesTheSameRequests) {
  for (size_t cut = 0; cut <= kPipeline.size(); ++cut) {
    RequestParser parser;
    EXPECT_EQ(feed(parser, {kPipeline.substr(0, cut), kPipeline.substr(cut)}), kPipelineRequests)
        << "cut at " << cut;
  }
}

TEST(RequestParser, OneByteAtATime) {
  std::vector<std::string> bytes;
  for (char c : kPipeline) bytes.emplace_back(1, c);
  RequestParser parser;
  EXPECT_EQ(feed(parser, bytes), kPipelineRequests);
}

// headers_complete lets a caller answer the expectation while the state is still incomplete. It
// stays false without the head's last line feed and turns true with two of the four body bytes
// present.
TEST(RequestParser, ReportsAnExpectedContinueOnceTheHeadersAreIn) {
  std::string head =
      "POST /nimbo/ipc HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
  RequestParser parser;
  ParseResult r = parser.parse(head.substr(0, head.size() - 1));
  EXPECT_EQ(r.state, ParseState::incomplete);
  EXPECT_FALSE(r.headers_complete);
  // The joined string is a temporary that dies with this statement, so only a flag is read from
  // the request afterwards. The body check below uses the named string whole.
  r = parser.parse(head + "ab");
  EXPECT_EQ(r.state, ParseState::incomplete);
  EXPECT_TRUE(r.headers_complete);
  EXPECT_TRUE(parser.request().expect_continue);
  std::string whole = head + "abcd";
  r = parser.parse(whole);
  ASSERT_EQ(r.state, ParseState::complete);
  EXPECT_EQ(parser.request().body, "abcd");
}

// Random and mutated input must never crash, read outside the input, or claim more than it
// was given (run under -fsanitize=address,undefined to see over-reads).
TEST(RequestParser, SurvivesRandomAndMutatedInput) {
  std::mt19937 random(20240611);
  const std::string alphabet =
      "GETPOST /HTP1.0:\r\n\t ,;-Content-LengthHostConnectionchunked0123456789";
  Limits limits;
  limits.max_header_bytes = 512;
  limits.max_body = 256;
  int complete = 0, errors = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    switch (round % 3) {
      case 0:  // raw bytes
        input.resize(random() % 300);
        for (auto& c : input) c = static_cast<char>(random());
        break;
      case 1:  // words of the grammar in random order
        for (size_t n = random() % 80; n > 0; --n) input += alphabet[random() % alphabet.size()];
        break;
      default:  // a valid pipeline with a few bytes flipped, dropped or repeated
        input = kPipeline;
        for (int k = random() % 4; k >= 0; --k) {
          size_t at = random() % input.size();
          switch (random() % 3) {
            case 0:
              input[at] = static_cast<char>(random());
              break;
            case 1:
              input.erase(at, 1 + random() % 3);
              break;
            default:
              input.insert(at, input.substr(at, 1 + random() % 8));
          }
          // The next edit takes a remainder by input.size(), which must not be zero.
          if (input.empty()) input = "G";
        }
    }
    // Each input is fed whole and in two pieces through one buffer that owns exactly its bytes.
    for (size_t cut : {input.size(), static_cast<size_t>(random() % (input.size() + 1))}) {
      RequestParser parser(limits);
      std::vector<char> buffer(input.begin(), input.begin() + cut);
      for (int step = 0; step < 2; ++step) {
        while (true) {
          // Each parse gets its bytes in a new heap block and the old one is freed, so a parser
          // that kept pointers from an earlier call, instead of offsets, would read freed memory.
          std::unique_ptr<char[]> exact(new char[buffer.size() + 1]);
          std::copy(buffer.begin(), buffer.end(), exact.get());
          std::string_view view(exact.get(), buffer.size());
          ParseResult r = parser.parse(view);
          if (r.state != ParseState::complete) {
            // Adds 1 for an error and 0 for incomplete. When the input is split, the same parser
            // is called again even after an error.
            errors += r.state == ParseState::error;
            break;
          }
          ++complete;
          // A completed request that consumed nothing would leave the buffer unchanged and keep
          // the enclosing loop running forever.
          ASSERT_GT(r.consumed, 0u);
          ASSERT_LE(r.consumed, view.size());
          const Request& req = parser.request();
          std::vector<std::string_view> parts = {req.method, req.target, req.body};
          for (const auto& h : req.headers) parts.insert(parts.end(), {h.name, h.value});
          for (std::string_view part : parts) {
            // An empty view need not point into the input, so its address proves nothing.
            if (part.empty()) continue;
            ASSERT_GE(part.data(), view.data());
            ASSERT_LE(part.data() + part.size(), view.data() + view.size());
          }
          buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(r.consumed));
        }
        // With cut at the full size this adds nothing, and the loop ends because a second step
        // would see no new bytes.
        buffer.insert(buffer.end(), input.begin() + cut, input.end());
        if (cut == input.size()) break;
      }
    }
  }
  // The mutated pipelines must exercise both outcomes, or the test proves little.
  EXPECT_GT(complete, 1000);
  EXPECT_GT(errors, 1000);
}

// Framing comes from the arguments and not from the given headers, so the content-length of 999
// and the Connection header are dropped and 12 is written. X-Split is left out as a whole, because
// the line break in its value would start a second header.
TEST(ResponseHead, FramesTheAnswer) {
  std::string out;
  write_head(out, 1, 200, "OK",
             {{"Content-Type", "text/html"},
              {"content-length", "999"},
              {"Connection", "upgrade"},
              {"X-Split", "a\r\nSet-Cookie: b"},
              {"Accept-Ranges", "bytes"}},
             12, true, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nAccept-Ranges: bytes\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 12\r\n\r\n");
}

// Connection is written here because each outcome differs from the default of the client's
// version: 1.1 would stay open, 1.0 would close. The status line says HTTP/1.1 for both.
TEST(ResponseHead, SaysWhenTheConnectionEndsOrStaysForOneZero) {
  std::string closing, kept;
  write_head(closing, 1, 400, "Bad Request", {}, 0, false, "");
  EXPECT_EQ(closing, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  write_head(kept, 0, 404, "Not Found", {}, 0, true, "");
  EXPECT_EQ(kept, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
}

// 951782400 is 11016 days of 86400 seconds: 10957 reach 1 January 2000 and 59 more reach 29
// February, which exists because 400 divides the year.
TEST(ResponseHead, DateFormat) {
  EXPECT_EQ(format_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace lumora::host::http
