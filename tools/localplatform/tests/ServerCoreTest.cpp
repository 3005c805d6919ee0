/*
 * Tests the loopback HTTP server beneath the service, first its request head parser alone and then
 * the running server over raw sockets. The parser tests pass in heads without the closing blank
 * line. The server tests use small limits and a short idle timeout, so that refusals and waiting
 * connections can be provoked quickly. Raw bytes are needed because an HTTP client would not send
 * most of the broken input.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RequestHead.h"
#include "tools/localplatform/tests/RawHttp.h"

namespace tesk::localplatform::testing {
namespace {

using test::LoopbackAnswer;
using test::LoopbackHttpServer;
using test::LoopbackHttpServerSettings;
using test::ParseRequestHead;

TEST(RequestHeadTest, ReadsWellFormedHeads) {
  const auto head = ParseRequestHead(
      "POST /a/b?c=d HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length:  12 \r\nConnection: close\r\n"
      "Expect: 100-continue\r\nX-Empty:");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->request.method, "POST");
  EXPECT_EQ(head->request.target, "/a/b?c=d");
  EXPECT_EQ(head->request.path, "/a/b");
  // Five lines count, X-Empty among them, though nothing follows its colon.
  EXPECT_EQ(head->request.header_lines.size(), 5u);
  // Header names are matched without regard to case, and blanks around a value are dropped, as the
  // length 12 below shows.
  EXPECT_EQ(head->request.Header("host"), "127.0.0.1:1");
  EXPECT_EQ(head->body_length, 12u);
  EXPECT_TRUE(head->close);
  EXPECT_TRUE(head->expect_continue);

  // A target in absolute form, as sent to a proxy, keeps its scheme and host in the path; only the
  // query is cut off.
  const auto proxied = ParseRequestHead("GET http://origin.test/data?x HTTP/1.1");
  ASSERT_TRUE(proxied.has_value());
  EXPECT_EQ(proxied->request.path, "http://origin.test/data");

  // Without headers there is no body to read, and close stays false for HTTP/1.0 too.
  const auto bare = ParseRequestHead("OPTIONS * HTTP/1.0");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->body_length, 0u);
  EXPECT_FALSE(bare->close);
}

TEST(RequestHeadTest, RefusesMalformedHeads) {
  // The zero byte case gives its length, 20, because a string built from a plain literal would end
  // before that byte. The overlong Content-Length has 20 digits and exceeds the largest unsigned
  // 64-bit number, so it must be refused rather than wrap around.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"no version", "GET /"},
      {"other protocol", "GET / HTTP/2.0"},
      {"blank in target", "GET /a b HTTP/1.1"},
      {"scheme without letters", "GET ://x/ HTTP/1.1"},
      {"relative target", "GET a HTTP/1.1"},
      {"control byte in target", std::string("GET /a\x01 HTTP/1.1")},
      {"byte above ASCII in target", "GET /\xc3\xa9 HTTP/1.1"},
      {"method not a token", "G(T / HTTP/1.1"},
      {"header without colon", "GET / HTTP/1.1\r\nHost"},
      {"header name with blank", "GET / HTTP/1.1\r\nHo st: x"},
      {"empty header name", "GET / HTTP/1.1\r\n: x"},
      {"folded line", "GET / HTTP/1.1\r\nA: b\r\n c"},
      {"bare line feed", "GET / HTTP/1.1\nHost: x"},
      {"bare carriage return", "GET / HTTP/1.1\r\nA: b\rc"},
      {"zero byte", std::string("GET / HTTP/1.1\r\nA: \0", 20)},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1a"},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1"},
      {"length too long", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999"},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2"},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked"},
  };
  for (const auto& [name, head] : cases) {
    EXPECT_FALSE(ParseRequestHead(head).has_value()) << name;
  }
}

class ServerCoreTest : public ::testing::Test {
 protected:
  // Limits low enough to cross with a few bytes: a head of 1024 bytes, a body of 16, and 300 ms
  // before an idle connection is closed.
  static LoopbackHttpServerSettings Settings() {
    LoopbackHttpServerSettings settings;
    settings.max_head_bytes = 1024;
    settings.max_body_bytes = 16;
    settings.idle_timeout = std::chrono::milliseconds(300);
    return settings;
  }
};

TEST_F(ServerCoreTest, RefusedInputIsAnsweredAndTheConnectionClosed) {
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> answered;
  auto settings = Settings();
  // The callback and the test body share the list, so both take the mutex.
  settings.on_answer = [&](const test::RecordedRequest& request, int status) {
    std::lock_guard<std::mutex> lock(mutex);
    answered.emplace_back(request.method, status);
  };
  LoopbackHttpServer server(settings);
  server.Route("/*", LoopbackAnswer(200, "ok"));
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  // The malformed case sends a second, well-formed request behind the first, which must go
  // unanswered. The endless head never reaches its blank line, so its size alone must trigger the
  // refusal. The two body cases sit on either side of the limit: 17 bytes are refused, 16 pass.
  const Case cases[] = {
      {"malformed", "GET /a b c HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", 400},
      {"head too long", "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"endless head", "GET /" + std::string(4000, 'a'), 431},
      {"body too long", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'x'), 413},
      {"body within bounds", "POST / HTTP/1.1\r\nContent-Length: 16\r\nConnection: close\r\n\r\n" + std::string(16, 'x'),
       200},
      // The start of a TLS client hello: refused at once, without waiting
      // for a head that never comes.
      {"not http", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
  };
  for (const Case& c : cases) {
    const std::string answer = SendRaw(server.Port(), c.bytes);
    EXPECT_EQ(RawStatus(answer), c.status) << c.name;
    // One answer only: nothing after a refusal is read as a request.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << c.name;
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(answered.size(), 6u);
  // No method is known when the head cannot be parsed. A body that is too long is refused after
  // its head was read, so there the method is reported.
  EXPECT_EQ(answered[0], (std::pair<std::string, int>("", 400)));
  EXPECT_EQ(answered[3], (std::pair<std::string, int>("POST", 413)));
  EXPECT_EQ(answered[4], (std::pair<std::string, int>("POST", 200)));
  EXPECT_EQ(answered[5], (std::pair<std::string, int>("", 400)));
  // Of the six inputs only the accepted POST is recorded as a request.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ServerCoreTest, ConnectionsBeyondTheCapWaitForAFreeSlot) {
  auto settings = Settings();
  settings.max_connections = 1;
  settings.record_requests = false;
  LoopbackHttpServer server(settings);
  server.Route("/*", LoopbackAnswer(200, "ok"));

  // The first connection stays open until it idles out; the second is
  // accepted only then.
  std::string first;
  std::thread holder([&] { first = SendRaw(server.Port(), "GET /1 HTTP/1.1\r\n\r\n"); });
  // Waits up to 5 s until the first connection holds the only slot; otherwise the second might
  // take it.
  for (int i = 0; i < 500 && server.AcceptedConnections() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.AcceptedConnections(), 1u);
  const auto start = std::chrono::steady_clock::now();
  const std::string second = SendRaw(server.Port(), RawGet("/2"));
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  EXPECT_EQ(RawStatus(first), 200);
  EXPECT_EQ(RawStatus(second), 200);
  // Less than the idle timeout of 300 ms, because part of that time may have passed before the
  // clock was started.
  EXPECT_GE(waited, std::chrono::milliseconds(100));

  // Finished connections give their slot back, many times over.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(RawStatus(SendRaw(server.Port(), RawGet("/again"))), 200) << i;
  }
  // The two connections above and the 40 of the loop.
  EXPECT_EQ(server.AcceptedConnections(), 42u);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ServerCoreTest, ListensOnTheChosenPort) {
  std::uint16_t port = 0;
  {
    // Lets the system pick a free port; the end of the block destroys the probe and releases the
    // port for the server below.
    LoopbackHttpServer probe;
    port = probe.Port();
  }
  auto settings = Settings();
  settings.port = port;
  LoopbackHttpServer server(settings);
  EXPECT_EQ(server.Port(), port);
  server.Route("/x", LoopbackAnswer(204));
  EXPECT_EQ(RawStatus(SendRaw(port, RawGet("/x"))), 204);
  // The port is still held by the running server. The braces matter: with parentheses the
  // statement would declare a new variable named settings instead of using this one.
  EXPECT_THROW(LoopbackHttpServer{settings}, std::runtime_error);
}

}  // namespace
}  // namespace tesk::localplatform::testing
