#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/http/NetworkCurl.h"
#include "platform/core/tests/NetworkExchange.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
using tesk::http::NetworkCurl;
using tesk::http::NetworkRequest;
using tesk::http::NetworkSettings;
using tesk::test::LoopbackAnswer;
using tesk::test::LoopbackHttpServer;
using tesk::test::NetworkExchange;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The process's peak resident size from the kernel's high-water mark, which
// the constructor lowers to the current size, so that what earlier tests
// took does not hide what the test takes.
class ResidentPeak {
 public:
  ResidentPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = StatusBytes("VmHWM:");
  }

  std::uint64_t GrowthBytes() const {
    const std::uint64_t now = StatusBytes("VmHWM:");
    return now > start_ ? now - start_ : 0;
  }

 private:
  static std::uint64_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (status >> name) {
      if (name == field && status >> kilobytes >> unit) {
        return kilobytes * 1024;
      }
    }
    ADD_FAILURE() << "no " << field << " in /proc/self/status";
    return 0;
  }

  std::uint64_t start_ = 0;
};

// A gzip body that expands to `expanded` zero bytes (a whole number of MiB)
// from about a thousandth of that: one compressed MiB of zeros, flushed to a
// byte boundary, repeated.
std::string GzipOfZeros(std::uint64_t expanded) {
  const std::string zeros(kMiB, '\0');
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const auto deflate_step = [&](const std::string& input, int flush) {
    std::string out(deflateBound(&stream, static_cast<uLong>(input.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  // The first piece carries the gzip header; the second refers only to
  // zeros, so it may follow itself any number of times.
  std::string body = deflate_step(zeros, Z_SYNC_FLUSH);
  const std::string piece = deflate_step(zeros, Z_SYNC_FLUSH);
  const std::uint64_t pieces = expanded / kMiB;
  body.reserve(body.size() + piece.size() * pieces + 32);
  for (std::uint64_t i = 1; i < pieces; ++i) {
    body += piece;
  }
  std::string end = deflate_step(std::string(), Z_FINISH);
  deflateEnd(&stream);
  // The trailer: CRC-32 and length (modulo 2^32) of what it all expands to.
  uLong crc = crc32(0L, Z_NULL, 0);
  const uLong piece_crc = crc32(0L, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  for (std::uint64_t i = 0; i < pieces; ++i) {
    crc = crc32_combine(crc, piece_crc, static_cast<z_off_t>(kMiB));
  }
  const std::uint32_t trailer[2] = {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(expanded)};
  end.replace(end.size() - 8, 8, reinterpret_cast<const char*>(trailer), 8);
  return body + end;
}

// A hostile answer costs at most a small multiple of its ceiling however much
// it sends: it is stopped as it arrives, and decoded bytes count. Without the
// ceiling each of these would make the client hold 256 MiB or 1 GiB.
TEST(NetworkCeilingTest, AnswersPastTheCeilingEndThereWithBoundedMemory) {
  constexpr std::uint64_t kCeiling = 4 * kMiB;
  const std::string block(64 * 1024, 'x');
  struct Case {
    const char* route;
    LoopbackAnswer answer;
  };
  const std::vector<Case> cases = {
      {"/endless-chunked", LoopbackAnswer(200, block).Chunked(16 * 1024).Repeat(4096)},
      {"/wrong-length", LoopbackAnswer(200, block).AnnounceLength(std::uint64_t{1} << 40).Repeat(4096)},
      {"/gzip-bomb", LoopbackAnswer(200, GzipOfZeros(1024 * kMiB)).Header("Content-Encoding", "gzip")},
  };
  LoopbackHttpServer server;
  for (const Case& c : cases) {
    server.Route(c.route, c.answer);
  }
  const auto network = std::make_shared<NetworkCurl>(2);
  tesk::test::LogCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const ResidentPeak peak;
    auto exchange = NetworkExchange::Send(
        *network, NetworkRequest(server.Url(c.route)).SetSettings(NetworkSettings().SetMaxResponseSize(kCeiling)));
    ASSERT_TRUE(exchange->outcome.IsSuccessful());
    ASSERT_TRUE(exchange->WaitForCompletion(std::chrono::seconds(60)));
    // The payload and the data callback's copy each hold up to the ceiling;
    // the rest is the allocator's and the sanitizer's due.
    EXPECT_LT(peak.GrowthBytes(), 10 * kCeiling);
    const auto response = exchange->Response();
    EXPECT_EQ(response.GetStatus(), static_cast<int>(tesk::http::ErrorCode::kResponseTooLargeError));
    EXPECT_EQ(response.GetError(), "Response too large: more than 4194304 bytes");
    EXPECT_LE(exchange->Data().size(), kCeiling);
    EXPECT_LE(exchange->PayloadText().size(), kCeiling);
  }
  EXPECT_TRUE(capture.Contains("Response too large, more than 4194304 bytes, id="));
}

TEST(NetworkCeilingTest, CeilingCountsDecodedBodyBytes) {
  constexpr std::uint64_t kCeiling = 1000;
  const std::string at(kCeiling, 'a');
  const std::string past(kCeiling + 1, 'a');
  struct Case {
    const char* route;
    LoopbackAnswer answer;
    int status;
  };
  const std::vector<Case> cases = {
      {"/at", LoopbackAnswer(200, at), 200},
      {"/past", LoopbackAnswer(200, past), -10},
      {"/gzip-at", LoopbackAnswer(200, at).Gzip(), 200},
      {"/gzip-past", LoopbackAnswer(200, past).Gzip(), -10},
      {"/chunked-past", LoopbackAnswer(200, past).Chunked(100), -10},
      {"/error-past", LoopbackAnswer(500, past), -10},
  };
  LoopbackHttpServer server;
  for (const Case& c : cases) {
    server.Route(c.route, c.answer);
  }
  NetworkCurl network(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    auto exchange = NetworkExchange::Send(
        network, NetworkRequest(server.Url(c.route)).SetSettings(NetworkSettings().SetMaxResponseSize(kCeiling)));
    ASSERT_TRUE(exchange->WaitForCompletion());
    EXPECT_EQ(exchange->Response().GetStatus(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(exchange->Data(), at);
    } else {
      EXPECT_LE(exchange->Data().size(), kCeiling);
    }
  }
}

}  // namespace
