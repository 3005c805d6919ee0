/*
 * Runs NetworkCurl against real servers on the loopback interface and checks what goes out on the
 * wire, what comes back through the callbacks, and what happens when something fails. Send either
 * refuses at once, through its outcome, or accepts the request and later reports through the
 * completion callback. Callbacks run on the network's own threads, so tests wait on an exchange, a
 * gate or a condition variable before they read what a callback wrote. Many tests use a network
 * with a single slot, which makes a slot that is given back late visible as a refused Send. Others
 * refuse memory, descriptors or threads for a limited scope and then check that the network still
 * answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/client/TeskClient.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/http/NetworkCurl.h"
#include "platform/core/http/src/NetworkCurlImpl.h"
#include "platform/core/log/LogContext.h"
#include "platform/core/log/ScopedLogContext.h"
#include "platform/core/tests/NetworkExchange.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackSelfSignedTls.h"
#include "tests/support/RefusedAllocations.h"
#include "tests/support/RefusedDescriptors.h"
#include "tests/support/RefusedThreads.h"

namespace {
using namespace std::chrono_literals;
using tesk::http::HttpVerb;
using tesk::http::Network;
using tesk::http::NetworkCurl;
using tesk::http::NetworkRequest;
using tesk::http::NetworkResponse;
using tesk::http::NetworkSettings;
using tesk::test::LoopbackAnswer;
using tesk::test::LoopbackHttpServer;
using tesk::test::NetworkExchange;
using tesk::test::RecordedRequest;

// An empty text gives a non-null pointer to an empty body, which is a different input from a
// request with no body set.
std::shared_ptr<const std::vector<std::uint8_t>> Bytes(const std::string& text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Compares the whole line with its case, so it can tell that a header name went out in lower case.
bool HasLine(const RecordedRequest& request, const std::string& line) {
  return std::find(request.header_lines.begin(), request.header_lines.end(), line) != request.header_lines.end();
}

// Gives each test its own server and a network with eight slots. Fetch is for requests that are
// expected to be accepted; tests about refusals or about requests still in flight call Send
// themselves.
class NetworkCurlTest : public ::testing::Test {
 protected:
  // Completes the exchange or fails the test; never waits unbounded.
  std::shared_ptr<NetworkExchange> Fetch(const NetworkRequest& request,
                                         Network::Payload payload = std::make_shared<std::stringstream>()) {
    auto exchange = NetworkExchange::Send(*network_, request, std::move(payload));
    // Non-fatal checks, because gtest's fatal ones can only be used in functions that return void.
    // The caller gets the exchange even after a failure.
    EXPECT_TRUE(exchange->outcome.IsSuccessful()) << request.GetUrl();
    EXPECT_TRUE(exchange->WaitForCompletion()) << request.GetUrl();
    return exchange;
  }

  LoopbackHttpServer server_;
  // Declared after the service, so it goes first.
  std::shared_ptr<NetworkCurl> network_ = std::make_shared<NetworkCurl>(8);
};

// The body's length is libcurl's to write from the body it sends: a caller's
// own line is dropped, and a request without a body carries none.
TEST_F(NetworkCurlTest, RequestHeadersGoOutInLowerCaseWithOneLength) {
  // Fetch returns only after the completion, so the requests arrive one by one and their index
  // below is the order of these calls.
  server_.Route("/h", LoopbackAnswer(200, "ok"));
  Fetch(NetworkRequest(server_.Url("/h")));
  Fetch(NetworkRequest(server_.Url("/h")).AddHeader("X-Custom-Id", "AbC-42"));
  Fetch(NetworkRequest(server_.Url("/h"))
            .SetVerb(HttpVerb::kPost)
            .AddHeader("Content-Length", "12")
            .SetBody(Bytes("hello world!")));
  Fetch(NetworkRequest(server_.Url("/h")).SetVerb(HttpVerb::kPut));
  Fetch(NetworkRequest(server_.Url("/h")).SetVerb(HttpVerb::kDelete).SetBody(Bytes("")));

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  const RecordedRequest& get = requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.HeaderCount("content-length"), 0u);
  EXPECT_EQ(get.Header("User-Agent"), "TESK Http Client");
  // libcurl sends an Accept line of its own unless told otherwise, so its absence is something the
  // network has to arrange.
  for (const char* absent : {"Accept", "Expect", "Content-Type"}) {
    EXPECT_EQ(get.HeaderCount(absent), 0u) << absent;
  }

  EXPECT_TRUE(HasLine(requests[1], "x-custom-id: AbC-42"));

  const RecordedRequest& post = requests[2];
  EXPECT_EQ(post.method, "POST");
  // The body is 12 bytes long, the same as the caller's line says, so only the count shows that
  // the line was not sent twice.
  EXPECT_EQ(post.HeaderCount("content-length"), 1u);
  EXPECT_EQ(post.Header("content-length"), "12");
  EXPECT_EQ(post.HeaderCount("Content-Type"), 0u);
  EXPECT_EQ(post.body, "hello world!");

  // Index 3 is the PUT with no body and index 4 the DELETE with an empty one. Both go out the same
  // way, without even a length of 0.
  for (std::size_t index : {3u, 4u}) {
    EXPECT_EQ(requests[index].method, index == 3 ? "PUT" : "DELETE");
    EXPECT_EQ(requests[index].HeaderCount("content-length"), 0u);
    EXPECT_TRUE(requests[index].body.empty());
  }
}

TEST_F(NetworkCurlTest, RequestsToOneOriginShareAConnection) {
  // A second server listens on another port and is therefore another origin, although the host is
  // the same.
  LoopbackHttpServer other;
  server_.Route("/a", LoopbackAnswer(200, "a"));
  other.Route("/a", LoopbackAnswer(200, "b"));
  Fetch(NetworkRequest(server_.Url("/a")));
  // The query differs but the origin does not, so this request must reuse the first connection.
  Fetch(NetworkRequest(server_.Url("/a?second")));
  Fetch(NetworkRequest(other.Url("/a")));
  EXPECT_EQ(server_.AcceptedConnections(), 1u);
  EXPECT_EQ(other.AcceptedConnections(), 1u);
}

// Each request reuses what the one before left: its slot (freed when the
// worker closes the ended request), its easy handle, its connection.
TEST_F(NetworkCurlTest, OneSlotServesRequestsInTurnOnOneConnection) {
  server_.Route("/turn", LoopbackAnswer(200, "t"));
  NetworkCurl one_slot(1);
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    std::shared_ptr<NetworkExchange> exchange;
    // Send may be refused while the previous request is still being closed. Up to 1000 tries, 1 ms
    // apart, give the slot time to come free without letting the test hang.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      exchange = NetworkExchange::Send(one_slot, NetworkRequest(server_.Url("/turn?" + std::to_string(i))));
      if (exchange->outcome.IsSuccessful()) {
        break;
      }
      ++refused;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(exchange->outcome.IsSuccessful()) << i;
    ASSERT_TRUE(exchange->WaitForCompletion()) << i;
    EXPECT_EQ(exchange->Response().GetStatus(), 200) << i;
  }
  // Refused attempts never reach the server, so it sees exactly the 100 accepted requests, and all
  // of them on one connection.
  EXPECT_EQ(server_.Requests().size(), 100u);
  EXPECT_EQ(server_.AcceptedConnections(), 1u);
  EXPECT_LT(refused, 100 * 1000);
}

// An ended request gives its slot back before its completion runs: a
// completion may send the next request on a network with no other free slot,
// and so may a thread that the completion wakes.
TEST_F(NetworkCurlTest, CompletionFindsItsSlotFreeForTheNextRequest) {
  server_.Route("/next", LoopbackAnswer(200, "n"));
  constexpr std::size_t kChained = 20;
  // Guards sends and statuses, which the completions write on a network thread while the test
  // thread reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<tesk::http::ErrorCode> sends;
  std::vector<int> statuses;
  // Declared before it is assigned, so that the lambda can pass itself on as the completion of the
  // next request.
  std::function<void(NetworkResponse)> complete;
  // Declared after what its completions use, so it goes first.
  auto one_slot = std::make_unique<NetworkCurl>(1);
  complete = [&](NetworkResponse response) {
    // Held across the nested Send. The next completion needs the same lock, so it cannot record
    // its status before the outcome of its own Send is stored. It also means that Send must not
    // run the completion inline, which would lock this mutex twice on one thread.
    std::lock_guard<std::mutex> lock(mutex);
    statuses.push_back(response.GetStatus());
    // One Send from the test and 19 from completions make 20; the twentieth completion sends
    // nothing more.
    if (sends.size() < kChained) {
      sends.push_back(
          one_slot->Send(NetworkRequest(server_.Url("/next")), nullptr, complete, nullptr, nullptr).GetErrorCode());
    }
    changed.notify_all();
  };
  {
    // Taken before the first Send for the same reason: its completion has to wait until the
    // outcome is in the list.
    std::unique_lock<std::mutex> lock(mutex);
    sends.push_back(
        one_slot->Send(NetworkRequest(server_.Url("/next")), nullptr, complete, nullptr, nullptr).GetErrorCode());
    // Done once every accepted request has completed.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] {
      // A refused Send ends the chain early, but the counts still meet, for example 3 statuses for
      // 3 successes among 4 sends. The wait then ends at once and the comparison below shows the
      // refusal, instead of a 30 s timeout.
      return statuses.size() ==
             static_cast<std::size_t>(std::count(sends.begin(), sends.end(), tesk::http::ErrorCode::kSuccess));
    }));
  }
  EXPECT_EQ(sends, std::vector<tesk::http::ErrorCode>(kChained, tesk::http::ErrorCode::kSuccess));
  EXPECT_EQ(statuses, std::vector<int>(kChained, 200));

  // A thread woken by a completion sends at once, without a refusal.
  for (int i = 0; i < 10; ++i) {
    const auto exchange = NetworkExchange::Send(*one_slot, NetworkRequest(server_.Url("/next")));
    ASSERT_TRUE(exchange->outcome.IsSuccessful()) << i;
    ASSERT_TRUE(exchange->WaitForCompletion()) << i;
  }
}

// Holds Send for a moment after the session took its request, so that the
// request completes before Send looks at its slot again.
void PauseAfterHandOver() { std::this_thread::sleep_for(10ms); }

// Installs the pause for one scope. The hook is set through a free function rather than on one
// network, so the destructor has to clear it even when a failed ASSERT leaves the test early.
struct SendHandOverPause {
  SendHandOverPause() { tesk::http::SetSendHandOverPause(PauseAfterHandOver); }
  ~SendHandOverPause() { tesk::http::SetSendHandOverPause(nullptr); }
};

// Each round, this thread sends on a network with one slot, and the
// completion of that request sends the next one while the first Send has
// not yet returned: the ended request's slot is free for it.
TEST_F(NetworkCurlTest, SendFromACompletionIsNeverRefusedWhileTheEndedSendIsStillReturning) {
  server_.Route("/window", LoopbackAnswer(200, "w"));
  constexpr int kRounds = 200;
  // Declared before the network, so the hook is cleared only after the network is gone.
  const SendHandOverPause pause;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<tesk::http::ErrorCode> sends;
  int rounds_done = 0;
  auto one_slot = std::make_unique<NetworkCurl>(1);
  // Ends a round from either of two places: the completion of the second request, or send_next
  // itself when that request was refused. A refusal therefore does not leave the test waiting.
  auto round_done = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++rounds_done;
    changed.notify_all();
  };
  auto send_next = [&](NetworkResponse) {
    const auto outcome = one_slot->Send(NetworkRequest(server_.Url("/window")), nullptr,
                                        [&](NetworkResponse) { round_done(); }, nullptr, nullptr);
    {
      // The lock ends with this block, because round_done takes the same mutex and would otherwise
      // block its own thread.
      std::lock_guard<std::mutex> lock(mutex);
      sends.push_back(outcome.GetErrorCode());
    }
    if (!outcome.IsSuccessful()) {
      round_done();
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(one_slot->Send(NetworkRequest(server_.Url("/window")), nullptr, send_next, nullptr, nullptr)
                    .IsSuccessful())
        << round;
    std::unique_lock<std::mutex> lock(mutex);
    // Waits for both requests of the round, so the next round starts with no request of this one
    // unanswered.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return rounds_done == round + 1; })) << round;
  }
  EXPECT_EQ(sends.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(std::count(sends.begin(), sends.end(), tesk::http::ErrorCode::kSuccess), kRounds) << "sends refused";
}

TEST_F(NetworkCurlTest, AnswersBecomeCompletions) {
  const std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";
  struct Case {
    const char* route;
    LoopbackAnswer answer;
    int status;
    const char* error;
    std::string data;
  };
  // A 206 is reported as 200 unless its range is readable and starts after 0: "bytes 0-9/100" and
  // "bytes x-1/2" give 200, "bytes 10-19/100" gives 206. A body shorter than its announced length
  // fails with -1, but the 10 bytes that came are still delivered. The body of a 416 is withheld,
  // while that of a 404 is passed on. Compressed and chunked bodies arrive decoded.
  const std::vector<Case> cases = {
      {"/range-start", LoopbackAnswer(206, "0123456789").Header("Content-Range", "bytes 0-9/100"), 200, "OK",
       "0123456789"},
      {"/range-later", LoopbackAnswer(206, "0123456789").Header("Content-Range", "bytes 10-19/100"), 206,
       "Partial Content", "0123456789"},
      {"/range-unreadable", LoopbackAnswer(206, "01").Header("Content-Range", "bytes x-1/2"), 200, "OK", "01"},
      {"/gzip", LoopbackAnswer(200, text).Gzip(), 200, "OK", text},
      {"/chunked", LoopbackAnswer(200, text).Chunked(7), 200, "OK", text},
      {"/short", LoopbackAnswer(200, "0123456789").AnnounceLength(1000), -1, "Unknown Error", "0123456789"},
      {"/length-unreadable", LoopbackAnswer(200, "abc").Header("Content-Length", "3x").Close(), 200, "OK", "abc"},
      {"/unsatisfiable", LoopbackAnswer(416, "not this range"), 416, "Requested Range Not Satisfiable", ""},
      {"/odd-status", LoopbackAnswer(399, "x"), 399, "Unknown Error", "x"},
      {"/missing", LoopbackAnswer(404, "none"), 404, "Not Found", "none"},
  };
  for (const Case& c : cases) {
    server_.Route(c.route, c.answer);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // The header has a purpose: the upload count checked below is its line alone. For "/gzip" that
    // is 8 for "x-case: ", 5 for the route and 2 for the line end, 15 in all, so lines such as
    // Host are not counted.
    const auto exchange = Fetch(NetworkRequest(server_.Url(c.route)).AddHeader("X-Case", c.route));
    // Fatal, because Response() is of use only when there is exactly one completion.
    ASSERT_EQ(exchange->Completions().size(), 1u);
    const NetworkResponse response = exchange->Response();
    EXPECT_EQ(response.GetRequestId(), exchange->outcome.GetRequestId());
    EXPECT_EQ(response.GetStatus(), c.status);
    EXPECT_EQ(response.GetError(), c.error);
    EXPECT_EQ(exchange->Data(), c.data);
    // The data callback and the payload stream both receive the body, with the same bytes.
    EXPECT_EQ(exchange->PayloadText(), c.data);
    // The header block sent; a GET has no body.
    EXPECT_EQ(response.GetBytesUploaded(), std::string("x-case: ").size() + std::string(c.route).size() + 2);
  }
  // A Content-Length counts as downloaded whatever arrived.
  const auto short_body = Fetch(NetworkRequest(server_.Url("/short")));
  EXPECT_GE(short_body->Response().GetBytesDownloaded(), 1000u);
  // The upper bound shows that the announced 1000 bytes are not counted twice.
  EXPECT_LT(short_body->Response().GetBytesDownloaded(), 2000u);
}

TEST_F(NetworkCurlTest, HeadAnswerWithLengthCompletesWithoutBody) {
  // The answer to a HEAD carries the length of the body it leaves out. A client that waited for
  // those 500 bytes would never complete.
  server_.Route("/head", LoopbackAnswer(200, std::string(500, 'x')));
  const auto exchange = Fetch(NetworkRequest(server_.Url("/head")).SetVerb(HttpVerb::kHead));
  EXPECT_EQ(exchange->Response().GetStatus(), 200);
  EXPECT_TRUE(exchange->Chunks().empty());
  EXPECT_EQ(server_.Requests().at(0).method, "HEAD");
}

TEST_F(NetworkCurlTest, HeaderLinesAreSplitAtTheirFirstColon) {
  // Blanks around a value are trimmed and those inside it stay. Only the first colon separates, so
  // the URL keeps its own two, and a name with nothing after it is reported with an empty value.
  server_.Route("/fields", LoopbackAnswer(200, "x")
                               .RawHeaderLine("X-A:1")
                               .RawHeaderLine("X-B:\t two words  ")
                               .RawHeaderLine("X-Empty:")
                               .RawHeaderLine("X-Url: http://a:8/b"));
  const auto exchange = Fetch(NetworkRequest(server_.Url("/fields")));
  const auto headers = exchange->Headers();
  for (const auto& expected : std::vector<std::pair<std::string, std::string>>{
           {"X-A", "1"}, {"X-B", "two words"}, {"X-Empty", ""}, {"X-Url", "http://a:8/b"}, {"Content-Length", "1"}}) {
    // Looks for the pair anywhere in the list, since the server adds lines of its own.
    EXPECT_NE(std::find(headers.begin(), headers.end(), expected), headers.end()) << expected.first;
  }
  // The status line is no header.
  EXPECT_TRUE(std::none_of(headers.begin(), headers.end(),
                           [](const auto& header) { return header.first.rfind("HTTP/", 0) == 0; }));
}

TEST_F(NetworkCurlTest, RedirectDeliversOnlyTheFinalAnswer) {
  server_.Route("/old", LoopbackAnswer(302, "moved").Header("Location", "/new").Header("X-First", "1"));
  server_.Route("/new", LoopbackAnswer(200, "here").Header("X-Final", "1"));
  const auto exchange = Fetch(NetworkRequest(server_.Url("/old")));
  EXPECT_EQ(exchange->Response().GetStatus(), 200);
  EXPECT_EQ(exchange->Data(), "here");
  // Both answers carry headers, but those of the 302 must not reach the caller, who could not tell
  // which answer a line belongs to.
  const auto headers = exchange->Headers();
  const auto named = [&](const std::string& name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return header.first == name; });
  };
  EXPECT_TRUE(named("X-Final"));
  EXPECT_FALSE(named("X-First"));
  EXPECT_FALSE(named("Location"));
}

// A POST answered 301 or 302 goes on as a GET without its body, and so
// without a length: the target answers at once instead of waiting for a body.
TEST_F(NetworkCurlTest, PostRedirectedBy301Or302EndsWithTheRedirectedAnswer) {
  server_.Route("/landing", LoopbackAnswer(200, "landed"));
  for (const int status : {301, 302}) {
    SCOPED_TRACE(status);
    const std::string route = "/form-" + std::to_string(status);
    server_.Route(route, LoopbackAnswer(status, "moved").Header("Location", "/landing"));
    const auto start = std::chrono::steady_clock::now();
    const auto exchange = Fetch(NetworkRequest(server_.Url(route))
                                    .SetVerb(HttpVerb::kPost)
                                    .AddHeader("Content-Length", "12")
                                    .SetBody(Bytes("hello world!"))
                                    .SetSettings(NetworkSettings().SetTransferTimeout(5000)));
    // Well below the 5 s transfer timeout: if the redirected request still announced 12 bytes, the
    // target would wait for them and the time would show it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(exchange->Response().GetStatus(), 200);
    EXPECT_EQ(exchange->Data(), "landed");
    // The server keeps its record over both rounds of the loop, so the last entry is the one from
    // this status.
    const auto landed = server_.RequestsBelow("/landing");
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(landed.back().method, "GET");
    EXPECT_EQ(landed.back().HeaderCount("content-length"), 0u);
  }
}

// A name or value with CR, LF or NUL would end its line and add lines of its
// own (a token "t\r\nX-Injected: yes"): the request is refused whole.
TEST_F(NetworkCurlTest, HeaderHoldingALineBreakOrNulIsNeverSent) {
  server_.Route("/h", LoopbackAnswer(200, "ok"));
  tesk::test::LogCapture capture;
  // The break appears as CR LF, as LF alone, as CR alone and as NUL, and once in the name instead
  // of the value. The length of 10 covers "Bearer t", the NUL and the X; without it the literal
  // would end at the NUL and be a harmless value.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer t\r\nX-Injected: yes"},
      {"Authorization", "Bearer t\nX-Injected: yes"},
      {"Authorization", "Bearer t\rX"},
      {"Authorization", std::string("Bearer t\0X", 10)},
      {"X-Injected: yes\r\nX-Name", "v"},
  };
  for (const auto& [name, value] : headers) {
    // The refusal comes from Send itself, so no callbacks are needed to observe it.
    const auto outcome =
        network_->Send(NetworkRequest(server_.Url("/h")).AddHeader(name, value), nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(outcome.IsSuccessful());
    EXPECT_EQ(outcome.GetErrorCode(), tesk::http::ErrorCode::kUnknownError);
  }
  EXPECT_TRUE(capture.Contains("Header refused, it holds CR, LF or NUL, url=" + server_.Url("/h")));
  // Nothing reached the service; a clean request after them does.
  Fetch(NetworkRequest(server_.Url("/h")).AddHeader("Authorization", "Bearer t"));
  const auto requests = server_.Requests();
  // Five refused requests and one accepted request leave a single record.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].HeaderCount("X-Injected"), 0u);
}

TEST_F(NetworkCurlTest, PayloadIsWrittenFromItsStart) {
  server_.Route("/body", LoopbackAnswer(200, "abc"));
  auto payload = std::make_shared<std::stringstream>();
  *payload << "0123456789";  // write position 10
  const auto exchange = Fetch(NetworkRequest(server_.Url("/body")), payload);
  EXPECT_EQ(exchange->Response().GetStatus(), 200);
  // Writing starts at position 0, not at 10, and the stream is not truncated: three bytes are
  // replaced and the other seven stay. Appending would have given "0123456789abc".
  EXPECT_EQ(payload->str(), "abc3456789");
  ASSERT_FALSE(exchange->Chunks().empty());
  EXPECT_EQ(exchange->Chunks().front().offset, 0u);
}

// Reports a write position but cannot be moved: its bytes would land in the
// wrong place.
class StuckBuffer : public std::streambuf {
 protected:
  // Answers a position, so that asking the stream where it stands succeeds and the failure comes
  // from the move.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(7); }
  // A position of -1 is how a stream buffer reports a failed seek; seekp() then sets the stream's
  // failbit.
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
  // Claims to have taken every byte, so a failed write cannot be what fails the request.
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return c; }
};

TEST_F(NetworkCurlTest, PayloadThatCannotBeRepositionedFailsTheRequest) {
  server_.Route("/body", LoopbackAnswer(200, "abc"));
  tesk::test::LogCapture capture;
  StuckBuffer buffer;
  auto payload = std::make_shared<std::ostream>(&buffer);
  const auto exchange = Fetch(NetworkRequest(server_.Url("/body")), payload);
  EXPECT_EQ(exchange->Response().GetStatus(), -1);
  EXPECT_TRUE(capture.Contains("Payload seekp() failed, id="));
}

TEST_F(NetworkCurlTest, RefusedSendsAnswerAtOnce) {
  // With no slots at all, even a valid request is refused as an overload, and the id 0 tells that
  // nothing was started.
  NetworkCurl no_slots(0);
  const auto refused = no_slots.Send(NetworkRequest(server_.Url("/x")), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(refused.GetRequestId(), 0u);
  EXPECT_EQ(refused.GetErrorCode(), tesk::http::ErrorCode::kNetworkOverloadError);

  server_.Route("/hang", LoopbackAnswer().Hang());
  server_.Route("/ok", LoopbackAnswer(200, "ok"));
  tesk::test::LogCapture capture;
  NetworkCurl one_slot(1);
  // Occupies the only slot for the whole table below, as the server never answers it.
  const auto hanging = NetworkExchange::Send(one_slot, NetworkRequest(server_.Url("/hang")));
  ASSERT_TRUE(hanging->outcome.IsSuccessful());

  struct Case {
    std::string url;
    tesk::http::ErrorCode error;
    std::string log;
  };
  // The slot is taken in all four cases, yet only the valid URL reports an overload: the URL and
  // its scheme are judged before a slot is looked for. Port 99999 is beyond 65535 and makes the
  // URL invalid.
  const std::vector<Case> cases = {
      {server_.Url("/ok"), tesk::http::ErrorCode::kNetworkOverloadError, "All handles are in use, url=" + server_.Url("/ok")},
      {"not a url", tesk::http::ErrorCode::kInvalidUrlError, "CrackUrl failed, url=not a url"},
      {"http://127.0.0.1:99999/x", tesk::http::ErrorCode::kInvalidUrlError, "CrackUrl failed"},
      {"ftp://127.0.0.1/x", tesk::http::ErrorCode::kIoError, "Invalid scheme, url=ftp://127.0.0.1/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto outcome = one_slot.Send(NetworkRequest(c.url), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(outcome.GetRequestId(), 0u);
    EXPECT_EQ(outcome.GetErrorCode(), c.error);
    EXPECT_TRUE(capture.Contains(c.log));
  }

  // Cancelling is what ends the request, since the server leaves it hanging.
  one_slot.Cancel(hanging->outcome.GetRequestId());
  ASSERT_TRUE(hanging->WaitForCompletion());
  // The slot frees once the session reports the request closed; every
  // refused attempt meanwhile still takes an id.
  std::shared_ptr<NetworkExchange> next;
  for (int attempt = 0; attempt < 500; ++attempt) {
    next = NetworkExchange::Send(one_slot, NetworkRequest(server_.Url("/ok")));
    if (next->outcome.IsSuccessful()) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(next->outcome.IsSuccessful());
  // If the hanging request has id n, the four refusals use up n + 1 to n + 4, although they report
  // 0. The next accepted id is therefore at least n + 5.
  EXPECT_GT(next->outcome.GetRequestId(), hanging->outcome.GetRequestId() + cases.size());
  EXPECT_TRUE(next->WaitForCompletion());
}

TEST_F(NetworkCurlTest, HttpsProxyIsRefusedAndFreesItsSlot) {
  server_.Route("/ok", LoopbackAnswer(200, "ok"));
  tesk::test::LogCapture capture;
  NetworkCurl one_slot(1);
  NetworkSettings settings;
  settings.SetProxySettings(tesk::http::NetworkProxySettings()
                                .SetType(tesk::http::NetworkProxySettings::Type::kHttps)
                                .SetHostName("proxy.test")
                                .SetPort(8443));
  // The request itself is valid; it is the proxy type in its settings that makes Send fail.
  const auto refused =
      one_slot.Send(NetworkRequest(server_.Url("/ok")).SetSettings(settings), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(refused.GetErrorCode(), tesk::http::ErrorCode::kUnknownError);
  EXPECT_TRUE(capture.Contains("Unsupported proxy type, proxy_type=https://proxy.test:8443"));
  // Sent without a retry loop: the single slot must be free again as soon as the refusal returns.
  const auto next = NetworkExchange::Send(one_slot, NetworkRequest(server_.Url("/ok")));
  EXPECT_TRUE(next->outcome.IsSuccessful());
  EXPECT_TRUE(next->WaitForCompletion());
}

TEST_F(NetworkCurlTest, HttpProxyReceivesTheRequestWithItsCredentials) {
  // The service stands in for the proxy: it sees the absolute target.
  server_.Route("http://origin.test/data", LoopbackAnswer(200, "via proxy"));
  NetworkSettings settings;
  settings.SetProxySettings(tesk::http::NetworkProxySettings()
                                .SetType(tesk::http::NetworkProxySettings::Type::kHttp)
                                .SetHostName("127.0.0.1")
                                .SetPort(server_.Port())
                                .SetUsername("user")
                                .SetPassword("secret"));
  // The origin's name is never looked up here. The request goes to the proxy with the full URL as
  // its target, which is why the route above is registered under an absolute URL.
  const auto exchange = Fetch(NetworkRequest("http://origin.test/data").SetSettings(settings));
  EXPECT_EQ(exchange->Response().GetStatus(), 200);
  EXPECT_EQ(exchange->Data(), "via proxy");
  // Basic authentication sends the user name and password, joined by a colon, in Base64.
  EXPECT_EQ(server_.Requests().at(0).Header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST_F(NetworkCurlTest, CancelCompletesOnceAsCancelled) {
  server_.Route("/hang", LoopbackAnswer().Hang());
  const auto exchange = NetworkExchange::Send(*network_, NetworkRequest(server_.Url("/hang")));
  // Cancels only once the server has the request, so that a transfer under way is hit and not one
  // still waiting to start.
  ASSERT_TRUE(server_.WaitForRequests(1));
  network_->Cancel(exchange->outcome.GetRequestId());
  ASSERT_TRUE(exchange->WaitForCompletion());
  // An id that has already completed and one that was never given out must both be ignored without
  // a further completion.
  network_->Cancel(exchange->outcome.GetRequestId());
  network_->Cancel(123456);
  network_.reset();  // any second completion would have come by now
  ASSERT_EQ(exchange->Completions().size(), 1u);
  EXPECT_EQ(exchange->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kCancelledError));
  EXPECT_EQ(exchange->Response().GetError(), "Cancelled");
}

TEST_F(NetworkCurlTest, TearDownCompletesPendingRequestsOnceAsOffline) {
  server_.Route("/hang", LoopbackAnswer().Hang());
  server_.Route("/ok", LoopbackAnswer(200, "ok"));
  // Completed before the tear-down, so it must not be answered a second time as offline.
  const auto delivered = Fetch(NetworkRequest(server_.Url("/ok")));
  // The extra header gives the upload count something to count: the offline answer reports what
  // had been sent until then.
  const auto pending =
      NetworkExchange::Send(*network_, NetworkRequest(server_.Url("/hang")).AddHeader("X-Pending", "1"));
  // A completion of the tear-down may call back into the network: it runs
  // under no lock of the network, and the network takes no new request.
  NetworkCurl* raw = network_.get();
  std::vector<tesk::http::ErrorCode> reentered;
  raw->Send(
      NetworkRequest(server_.Url("/hang")), nullptr,
      [&, raw](NetworkResponse) {
        reentered.push_back(
            raw->Send(NetworkRequest(server_.Url("/ok")), nullptr, nullptr, nullptr, nullptr).GetErrorCode());
        // Only has to return: a lock held by the tear-down around its completions would block
        // here.
        raw->Cancel(1);
      },
      nullptr, nullptr);
  // One finished request and two hanging ones; the tear-down should find both transfers already at
  // the server.
  ASSERT_TRUE(server_.WaitForRequests(3));
  network_.reset();
  // Read without waiting, since reset() returns only after the pending requests were answered.
  ASSERT_EQ(pending->Completions().size(), 1u);
  EXPECT_EQ(pending->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kOfflineError));
  EXPECT_EQ(pending->Response().GetError(), "Offline: network is deinitialized");
  EXPECT_GT(pending->Response().GetBytesUploaded(), 0u);
  EXPECT_EQ(delivered->Completions().size(), 1u);
  EXPECT_EQ(reentered, std::vector<tesk::http::ErrorCode>{tesk::http::ErrorCode::kOfflineError});
}

// A network dropped while memory is refused, with requests still pending
// (a caller's teardown after it ran out): the teardown ends, and each
// pending request is answered at most once (its completion is dropped
// uncalled where its answer cannot be made), never a throw out of the
// destructor.
TEST_F(NetworkCurlTest, TearDownWithoutMemoryEndsAndAnswersAtMostOnce) {
  server_.Route("/hang", LoopbackAnswer().Hang());
  const auto first = NetworkExchange::Send(*network_, NetworkRequest(server_.Url("/hang")));
  const auto second = NetworkExchange::Send(*network_, NetworkRequest(server_.Url("/hang")));
  ASSERT_TRUE(server_.WaitForRequests(2));
  {
    // Covers the reset alone. The checks below and gtest itself need memory again.
    const tesk::test::RefusedAllocations none(0);
    network_.reset();
  }
  EXPECT_LE(first->Completions().size(), 1u);
  EXPECT_LE(second->Completions().size(), 1u);
}

TEST_F(NetworkCurlTest, LastReferenceMayBeDroppedInsideACompletion) {
  server_.Route("/ok", LoopbackAnswer(200, "ok"));
  server_.Route("/hang", LoopbackAnswer().Hang());
  std::shared_ptr<Network> network = std::make_shared<NetworkCurl>(2);
  const auto pending = NetworkExchange::Send(*network, NetworkRequest(server_.Url("/hang")));
  ASSERT_TRUE(server_.WaitForRequests(1));
  // A pointer to a pointer, because the captures of a lambda are const: the callback cannot reset
  // a captured reference itself, but it can reset the one behind it.
  auto keeper = std::make_shared<std::shared_ptr<Network>>(network);
  tesk::test::Gate dropped;
  network->Send(
      NetworkRequest(server_.Url("/ok")), nullptr,
      [keeper, &dropped](NetworkResponse) {
        // If this is the last reference, the destructor runs inside a callback of the very network
        // it destroys, so it must not wait for that callback to end.
        keeper->reset();
        dropped.Open();
      },
      nullptr, nullptr);
  network.reset();
  ASSERT_TRUE(dropped.Wait(30s));
  // The hanging request still gets its answer, whichever thread dropped the last reference.
  ASSERT_TRUE(pending->WaitForCompletion());
  EXPECT_EQ(pending->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kOfflineError));
}

TEST_F(NetworkCurlTest, LastReferenceMayBeDroppedInsideADataCallback) {
  // 1 MiB is too much for one piece, so the transfer is still going on when the first piece
  // reaches the data callback.
  server_.Route("/big", LoopbackAnswer(200, std::string(1 << 20, 'x')));
  std::shared_ptr<Network> network = std::make_shared<NetworkCurl>(2);
  auto keeper = std::make_shared<std::shared_ptr<Network>>(network);
  auto exchange = std::make_shared<NetworkExchange>();
  // The callback's reference must be the last: it drops it only once the
  // caller's is gone, or a caller slower than the whole transfer would drop
  // the last one after the answer.
  auto caller_dropped = std::make_shared<tesk::test::Gate>();
  network->Send(
      NetworkRequest(server_.Url("/big")), nullptr,
      [exchange](NetworkResponse response) { exchange->AddCompletion(std::move(response)); }, nullptr,
      [keeper, caller_dropped](const std::uint8_t*, std::uint64_t, std::uint64_t) {
        // The callback may run again for later pieces; by then the reference is gone and there is
        // nothing left to drop.
        if (*keeper) {
          EXPECT_TRUE(caller_dropped->Wait());
          keeper->reset();
        }
      });
  network.reset();
  // Opened only after the reset above. In the other order the callback could drop its reference
  // first and leave the last one to this thread.
  caller_dropped->Open();
  ASSERT_TRUE(exchange->WaitForCompletion());
  // Part of the body had arrived, but the network went away before the end, so the answer is
  // offline and not 200.
  EXPECT_EQ(exchange->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kOfflineError));
  EXPECT_EQ(exchange->Completions().size(), 1u);
}

// Out of memory on the network's own threads, where no request can be
// answered, ends the process at once with one line that names the thread.
TEST_F(NetworkCurlTest, OutOfMemoryOnItsThreadsEndsTheProcessNamingTheThread) {
  // The fixture's network already has threads, and a plain fork copies only the calling one. This
  // style starts the test binary afresh for the child, which builds its own server and network.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_.Route("/ok", LoopbackAnswer(200, "ok"));
  // The statement runs in the child, and the text is matched as a regular expression against its
  // error output, hence the escaped parentheses. The completion throws on the worker, where no
  // caller could catch it.
  EXPECT_DEATH(
      {
        network_->Send(NetworkRequest(server_.Url("/ok")), nullptr, [](NetworkResponse) { throw std::bad_alloc(); },
                       nullptr, nullptr);
        tesk::test::Gate().Wait(30s);  // the process ends before
      },
      "The network's worker: out of memory \\(std::bad_alloc\\), ending the process");
}

// A payload whose buffer cannot grow: the process has no memory left.
class ExhaustedBuffer : public std::streambuf {
 protected:
  // Memory is refused only while the bytes are stored. std::ostream catches what its buffer throws
  // and sets badbit, unless its exception mask asks for a throw, so the network may learn of this
  // only from the state of the stream.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const tesk::test::RefusedAllocations none(0);
    kept_.append(data, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    const tesk::test::RefusedAllocations none(0);
    kept_.push_back(static_cast<char>(c));
    return c;
  }

 private:
  std::string kept_;
};

// Owns its buffer, so the one shared pointer handed to the network keeps the stream and the buffer
// alive together.
class ExhaustedPayload : public std::ostream {
 public:
  ExhaustedPayload() : std::ostream(&buffer_) {}

 private:
  ExhaustedBuffer buffer_;
};

// A caller that cannot keep the answer's headers or body for want of memory
// (in its callbacks, or in the payload's buffer) is answered: its request
// fails once, naming out of memory, and the process and the network go on.
TEST_F(NetworkCurlTest, AHeaderOrBodyThatCannotBeKeptFailsItsRequestNamingOutOfMemory) {
  // Large enough that the body cannot be complete after the first piece, which lets the size check
  // below tell whether the transfer stopped.
  constexpr std::size_t kBodySize = 256 * 1024;
  server_.Route("/big", LoopbackAnswer(200, std::string(kBodySize, 'b')));
  enum class Where { kHeaderCallback, kDataCallback, kPayload };
  // The data callback and the payload both handle the body, so their failures share one log text.
  const struct {
    const char* what;
    Where where;
  } cases[] = {{"headers", Where::kHeaderCallback}, {"body", Where::kDataCallback}, {"body", Where::kPayload}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.where));
    tesk::test::LogCapture log;
    auto exchange = std::make_shared<NetworkExchange>();
    // Kept as a caller keeps them, in containers that grow: the first one
    // that must grow meets a process with no memory left.
    auto headers = std::make_shared<std::vector<std::string>>();
    auto body = std::make_shared<std::string>();
    const Where where = c.where;
    // The two callback cases pass no payload, so the payload cannot be what fails there.
    const Network::Payload payload = where == Where::kPayload ? std::make_shared<ExhaustedPayload>() : nullptr;
    const auto outcome = network_->Send(
        NetworkRequest(server_.Url("/big")), payload,
        [exchange](NetworkResponse response) { exchange->AddCompletion(std::move(response)); },
        [headers, where](const std::string& name, const std::string& value) {
          // Optional, so that memory is refused only in the case under test, and only until this
          // callback returns or throws.
          std::optional<tesk::test::RefusedAllocations> none;
          if (where == Where::kHeaderCallback) {
            none.emplace(0);
          }
          headers->push_back(name + ": " + value);
        },
        [body, where](const std::uint8_t* data, std::uint64_t, std::uint64_t length) {
          // In the other two cases this callback stores the body normally, so the failure comes
          // from the one place chosen.
          std::optional<tesk::test::RefusedAllocations> none;
          if (where == Where::kDataCallback) {
            none.emplace(0);
          }
          body->append(reinterpret_cast<const char*>(data), length);
        });
    ASSERT_TRUE(outcome.IsSuccessful());
    ASSERT_TRUE(exchange->WaitForCompletion());
    EXPECT_EQ(exchange->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kUnknownError));
    EXPECT_EQ(exchange->Response().GetError(), "Out of memory");
    EXPECT_TRUE(log.Contains(std::string("The answer's ") + c.what + " could not be kept: out of memory"));
    // The request ended there: no more of the body, no second answer.
    EXPECT_LT(body->size(), kBodySize);
    // The same network serves the same route again with memory available: the failed request took
    // neither its threads nor its connections down.
    const auto next = Fetch(NetworkRequest(server_.Url("/big")));
    EXPECT_EQ(next->Response().GetStatus(), 200);
    EXPECT_EQ(next->Data().size(), kBodySize);
    // Checked again after a whole further transfer, which gives a late second completion time to
    // appear.
    EXPECT_EQ(exchange->Completions().size(), 1u);
  }
}

TEST_F(NetworkCurlTest, TransferTimeOutBoundsEachWaitNotTheWholeTransfer) {
  // The silent answer waits 2000 ms against a limit of 500 ms and must time out. The trickled one
  // pauses for 100 ms at a time against a limit of 1000 ms, so no single wait comes near its
  // limit, however long the whole takes.
  server_.Route("/silent", LoopbackAnswer(200, "late").Delay(2000ms));
  server_.Route("/trickle", LoopbackAnswer(200, std::string(30, 't')).Trickle(100ms));
  // Both are sent before either is awaited, so the timeout of one also must not disturb the other.
  const auto silent = NetworkExchange::Send(
      *network_, NetworkRequest(server_.Url("/silent")).SetSettings(NetworkSettings().SetTransferTimeout(500)));
  const auto trickle = NetworkExchange::Send(
      *network_, NetworkRequest(server_.Url("/trickle")).SetSettings(NetworkSettings().SetTransferTimeout(1000)));
  ASSERT_TRUE(silent->WaitForCompletion());
  ASSERT_TRUE(trickle->WaitForCompletion());
  EXPECT_EQ(silent->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kTimeoutError));
  EXPECT_EQ(silent->Response().GetError(), "Timed out");
  EXPECT_EQ(trickle->Response().GetStatus(), 200);
  EXPECT_EQ(trickle->Data(), std::string(30, 't'));
}

TEST_F(NetworkCurlTest, RefusedConnectionCompletesAsCannotConnect) {
  std::string url;
  {
    // Lives just long enough to provide a port that was free a moment ago; after this scope
    // nothing listens at the URL.
    LoopbackHttpServer gone;
    url = gone.Url("/x");
  }
  const auto exchange = Fetch(NetworkRequest(url));
  EXPECT_EQ(exchange->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kConnectionError));
  EXPECT_EQ(exchange->Response().GetError(), "Cannot connect");
  // A peer that gives no answer is no shortage of this process.
  EXPECT_EQ(exchange->Response().GetSystemError(), 0);
}

TEST_F(NetworkCurlTest, SocketWithoutDescriptorsNamesTheSystemsReason) {
  server_.Route("/x", LoopbackAnswer(200, "ok"));
  tesk::test::LogCapture capture;
  std::shared_ptr<NetworkExchange> exchange;
  {
    // The refusal has to last until the completion, not just until Send returns: the request is
    // accepted first, and its socket is opened later on a network thread.
    const tesk::test::RefusedDescriptors refused(tesk::test::RefusedDescriptors::Call::kSocket);
    exchange = NetworkExchange::Send(*network_, NetworkRequest(server_.Url("/x")));
    ASSERT_TRUE(exchange->outcome.IsSuccessful());
    ASSERT_TRUE(exchange->WaitForCompletion());
    // Proves that the refusal was met, so the error below comes from it and not from another
    // failed connection.
    EXPECT_GE(refused.Refused(), 1);
  }
  EXPECT_EQ(exchange->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kConnectionError));
  EXPECT_EQ(exchange->Response().GetError(), "Cannot connect: Too many open files");
  // The system's own error number travels with the answer, so that a caller can tell a shortage in
  // this process from an unreachable peer.
  EXPECT_EQ(exchange->Response().GetSystemError(), EMFILE);
  EXPECT_TRUE(capture.Contains(": Cannot connect: Too many open files"));
  // Nothing stays broken once descriptors are back.
  EXPECT_EQ(Fetch(NetworkRequest(server_.Url("/x")))->Response().GetStatus(), 200);
}

// The session's thread, then the worker: a network missing either refuses
// every request at once, naming why, rather than taking requests that no
// one answers.
TEST(NetworkCurlStartTest, ThreadThatCannotStartRefusesEveryRequestAtOnce) {
  LoopbackHttpServer server;
  server.Route("/x", LoopbackAnswer(200, "ok"));
  // With 0 allowed, the first thread fails to start; with 1, the first starts and the second
  // fails.
  for (const int allowed : {0, 1}) {
    SCOPED_TRACE(allowed);
    tesk::test::LogCapture capture;
    std::shared_ptr<NetworkCurl> network;
    {
      const tesk::test::RefusedThreads refused(allowed);
      network = std::make_shared<NetworkCurl>(4);
      // Exactly one refusal also for 0 allowed: after the first failure the network does not try
      // to start the other thread. Its constructor does not throw either.
      EXPECT_EQ(refused.Refused(), 1);
    }
    // Twice, because the refusal must last and not be used up by the first request.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto outcome = network->Send(
          NetworkRequest(server.Url("/x")), nullptr,
          [](NetworkResponse) { ADD_FAILURE() << "a refused request completed"; }, nullptr, nullptr);
      EXPECT_EQ(outcome.GetErrorCode(), tesk::http::ErrorCode::kConnectionError);
      // EAGAIN is what the system reports when it cannot create another thread, and Send passes it
      // on.
      EXPECT_EQ(outcome.GetSystemError(), EAGAIN);
    }
    EXPECT_TRUE(capture.Contains("Send failed, url=" + server.Url("/x") + ", the network's"));
    EXPECT_TRUE(capture.Contains("could not start: Resource temporarily unavailable"));
    // A platform call over it answers with the reason, not a bare failure.
    tesk::client::TeskClientSettings settings;
    settings.network_request_handler = network;
    // A single attempt, so that the client does not retry an error that cannot go away.
    settings.retry_settings.max_attempts = 1;
    const tesk::client::TeskClient client(settings, server.BaseUrl());
    const tesk::client::HttpResponse answer =
        client.CallApi("/x", "GET", {}, {}, tesk::client::TeskClient::ParametersType(), nullptr, "",
                       tesk::client::CancellationContext());
    EXPECT_EQ(answer.GetStatus(), static_cast<int>(tesk::http::ErrorCode::kConnectionError));
    EXPECT_EQ(answer.GetResponseAsString(), "Connection failed: Resource temporarily unavailable");
  }
}

TEST_F(NetworkCurlTest, SelfSignedCertificateCompletesAsNotAccepted) {
  // Its certificate is signed by itself and not by an authority the client knows, so verification
  // has to fail.
  const tesk::test::LoopbackSelfSignedTls service;
  const auto exchange = Fetch(NetworkRequest(service.Origin() + "/x"));
  EXPECT_EQ(exchange->Response().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kCertificateError));
  EXPECT_EQ(exchange->Response().GetError(), "Security error: certificate not accepted");
  // The connection got as far as TLS and was not tried again after the certificate was turned
  // down.
  EXPECT_EQ(service.Handshakes(), 1U);
}

TEST_F(NetworkCurlTest, CallbacksRunUnderTheSendersLogContextAndUrlsAreMasked) {
  server_.Route("/k", LoopbackAnswer(200, "ok"));
  tesk::test::LogCapture capture;
  auto context = std::make_shared<const tesk::logging::LogContext::Map>(
      tesk::logging::LogContext::Map{{"request", "r-17"}});
  std::string in_header;
  std::string in_completion;
  // Also orders the threads: the header callback runs before the completion opens the gate, so
  // both strings may be read once the wait returns.
  tesk::test::Gate done;
  {
    // Ends as soon as Send has returned, while the callbacks may run later and on another thread.
    // They see the value only if the network kept the context of the sender and restores it around
    // them.
    tesk::logging::ScopedLogContext scope(context);
    network_->Send(
        NetworkRequest(server_.Url("/k?apiKey=12345678&x=1")), nullptr,
        [&](NetworkResponse) {
          in_completion = tesk::logging::LogContext::GetValue("request");
          done.Open();
        },
        [&](const std::string&, const std::string&) { in_header = tesk::logging::LogContext::GetValue("request"); },
        nullptr);
  }
  ASSERT_TRUE(done.Wait(30s));
  EXPECT_EQ(in_header, "r-17");
  EXPECT_EQ(in_completion, "r-17");
  EXPECT_TRUE(capture.Contains("Send request, url=" + server_.Url("/k?apiKey=********&x=1") + ", id="));
  // Searches everything logged during the test, so the key must not appear in any other captured
  // line either.
  EXPECT_FALSE(capture.Contains("12345678"));
}

}  // namespace
