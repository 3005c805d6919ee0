/*
 * Tests blob downloads through BlobApi against a loopback service, and the BlobBuffer that
 * collects the body. A test stores a blob or scripts answers for a path, calls one or both GetBlob
 * forms (by partition or by bare handle), then checks the result and, where it matters, the
 * requests the service recorded. Scripted answers are used up before the stored blob is served, so
 * they have to be in place before the call. The buffer test needs no service and feeds pieces in
 * directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/TeskClient.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/dataservice/read/BlobApi.h"
#include "platform/dataservice/read/src/BlobBuffer.h"
#include "platform/dataservice/tests/TestCatalog.h"
#include "tests/support/LoopbackDataService.h"

namespace tesk::dataservice::read {
namespace {

using test::LoopbackAnswer;

using tesk::test::kCatalog;

// The size is what the partition announces, not what the service will send; leaving it out means
// nothing is announced. The id is fixed because the request path is built from the handle.
model::Partition PartitionOf(const std::string& handle, std::optional<std::int64_t> size = std::nullopt) {
  model::Partition partition;
  partition.SetPartition("1");
  partition.SetDataHandle(handle);
  partition.SetDataSize(size);
  return partition;
}

// Tells a missing buffer from an empty one, which would otherwise both print as nothing.
std::string Text(const model::Data& data) { return data ? std::string(data->begin(), data->end()) : "<null>"; }

class BlobApiTest : public ::testing::Test {
 protected:
  // Builds a new client for each call, on the network and service that the test shares.
  client::TeskClient Client() const {
    return client::TeskClient(service_.Settings(network_), service_.ServiceUrl("blob"));
  }

  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
  test::LoopbackDataService service_{kCatalog};
};

TEST_F(BlobApiTest, RequestTargetsOfBothForms) {
  service_.SetBlob("L", "h1", "abc");
  const auto by_partition = BlobApi::GetBlob(Client(), "L", PartitionOf("h1"), std::string("b"),
                                             std::string("bytes=0-1"), {});
  ASSERT_TRUE(by_partition.IsSuccessful());
  // The service ignores the range and answers with all three bytes. The test is about the header
  // being sent, not about a cut body.
  EXPECT_EQ(Text(by_partition.GetResult()), "abc");
  EXPECT_GT(by_partition.GetPayload().GetBytesDownloaded(), 0u);
  const auto by_handle = BlobApi::GetBlob(Client(), "L", "h1", std::nullopt, {});
  ASSERT_TRUE(by_handle.IsSuccessful());
  EXPECT_EQ(Text(by_handle.GetResult()), "abc");
  // A handle is outside text: it stays one segment, whatever it holds.
  EXPECT_FALSE(BlobApi::GetBlob(Client(), "L", "../x?y#z", std::nullopt, {}).IsSuccessful());

  const auto requests = service_.Requests("blob");
  // The call with the odd handle failed at the service, not before it, so it is recorded too.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/blob/v1/layers/L/data/h1?billingTag=b");
  EXPECT_EQ(requests[0].Header("Range"), "bytes=0-1");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  EXPECT_EQ(requests[1].target, "/blob/v1/layers/L/data/h1");
  // Without a range the header is absent, not sent empty.
  EXPECT_EQ(requests[1].HeaderCount("Range"), 0u);
  EXPECT_EQ(requests[1].Header("Accept"), "application/json");
  // The slash, question mark and hash are escaped as %2F, %3F and %23, so they can't start a new
  // segment, a query or a fragment.
  EXPECT_EQ(requests[2].target, "/blob/v1/layers/L/data/..%2Fx%3Fy%23z");
}

// The 503 text arrives first and is longer than the real body (21 bytes against 15). Any of it
// left in the buffer would show up in the result. In chunks of 4, the second body comes as 4, 4, 4
// and 3 bytes.
TEST_F(BlobApiTest, RetriedTransferKeepsOnlyTheLastAttempt) {
  service_.SetBlob("L", "h", "the second body");
  service_.Script("/blob/v1/layers/L/data/h", {LoopbackAnswer(503, "busy, try again later")});
  service_.SetChunkSize(4);
  const auto result = BlobApi::GetBlob(Client(), "L", PartitionOf("h", 15), std::nullopt, std::nullopt, {});
  ASSERT_TRUE(result.IsSuccessful()) << result.GetError().GetMessage();
  EXPECT_EQ(Text(result.GetResult()), "the second body");
  EXPECT_EQ(service_.Requests("blob").size(), 2u);
}

TEST_F(BlobApiTest, ReservesOnlyBelowTenMebibytes) {
  service_.SetBlob("L", "h", "xyz");
  struct Case {
    std::optional<std::int64_t> size;
    bool reserved;
  };
  // The limit is 10 * 1024 * 1024 = 10485760, and the limit itself is already too large. Zero,
  // negative and missing sizes reserve nothing.
  const Case cases[] = {{10485759, true}, {10485760, false}, {0, false}, {-1, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    // The -99 just labels the case without a size in a failure message.
    SCOPED_TRACE(c.size.value_or(-99));
    const auto result = BlobApi::GetBlob(Client(), "L", PartitionOf("h", c.size), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(result.IsSuccessful());
    EXPECT_EQ(Text(result.GetResult()), "xyz");
    // The body has three bytes, so a capacity this large can come only from the reservation.
    EXPECT_EQ(result.GetResult()->capacity() == 10485759u, c.reserved);
  }
}

// The announced size, with room to spare, bounds what a download may cost: a
// body past it is stopped as it arrives.
TEST_F(BlobApiTest, DownloadFarPastTheAnnouncedSizeIsStopped) {
  // 4 MiB sent as 64 repeats of a 64 KiB body, in chunks of 16 KiB.
  constexpr std::size_t kSentBytes = 4 * 1024 * 1024;
  const LoopbackAnswer big =
      LoopbackAnswer(200, std::string(64 * 1024, 'b')).Chunked(16 * 1024).Repeat(kSentBytes / (64 * 1024));
  // One answer for each of the two downloads below.
  service_.Script("/blob/v1/layers/L/data/big", {big, big});
  const auto announced = BlobApi::GetBlob(Client(), "L", PartitionOf("big", 1000), std::nullopt, std::nullopt, {});
  ASSERT_FALSE(announced.IsSuccessful());
  EXPECT_EQ(announced.GetError().GetErrorCode(), client::ErrorCode::kInvalidResponse);
  EXPECT_EQ(announced.GetError().GetHttpStatus(), -10);
  // With no announced size there is no bound to hold the body to, so all 4 MiB arrive.
  const auto unannounced = BlobApi::GetBlob(Client(), "L", PartitionOf("big"), std::nullopt, std::nullopt, {});
  ASSERT_TRUE(unannounced.IsSuccessful());
  EXPECT_EQ(unannounced.GetResult()->size(), kSentBytes);
}

TEST_F(BlobApiTest, StatusesOtherThan200AreErrors) {
  service_.SetBlob("L", "empty", "");
  // A partial answer is an error even when a range was asked for, as the call further down does.
  service_.Script("/blob/v1/layers/L/data/ranged", {LoopbackAnswer(206, "part").Header("Content-Range", "bytes 2-5/9")});

  const auto missing_partition = BlobApi::GetBlob(Client(), "L", PartitionOf("gone"), std::nullopt, std::nullopt, {});
  ASSERT_FALSE(missing_partition.IsSuccessful());
  EXPECT_EQ(missing_partition.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_EQ(missing_partition.GetError().GetHttpStatus(), 404);
  // The two forms differ here: by partition the message stays empty, while by handle it carries
  // the service's text.
  EXPECT_EQ(missing_partition.GetError().GetMessage(), "");

  const auto missing_handle = BlobApi::GetBlob(Client(), "L", "gone", std::nullopt, {});
  ASSERT_FALSE(missing_handle.IsSuccessful());
  EXPECT_EQ(missing_handle.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_EQ(missing_handle.GetError().GetMessage(), "no such blob");

  const auto ranged = BlobApi::GetBlob(Client(), "L", PartitionOf("ranged"), std::nullopt, std::string("bytes=2-5"), {});
  ASSERT_FALSE(ranged.IsSuccessful());
  EXPECT_EQ(ranged.GetError().GetHttpStatus(), 206);

  // An empty blob is a success with an empty buffer, never a null one, in both forms.
  for (const bool by_handle : {false, true}) {
    const auto empty = by_handle ? BlobApi::GetBlob(Client(), "L", "empty", std::nullopt, {})
                                 : BlobApi::GetBlob(Client(), "L", PartitionOf("empty"), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(empty.IsSuccessful());
    ASSERT_NE(empty.GetResult(), nullptr);
    EXPECT_TRUE(empty.GetResult()->empty());
  }
}

TEST_F(BlobApiTest, CancelledCallAnswersCancelled) {
  service_.SetBlob("L", "h", "abc");
  client::CancellationContext context;
  // Cancelled before the calls start, so both forms have to notice it on their own.
  context.CancelOperation();
  const auto by_partition = BlobApi::GetBlob(Client(), "L", PartitionOf("h"), std::nullopt, std::nullopt, context);
  ASSERT_FALSE(by_partition.IsSuccessful());
  EXPECT_EQ(by_partition.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  // A network failure keeps the network's text, whichever form was asked.
  EXPECT_FALSE(by_partition.GetError().GetMessage().empty());
  const auto by_handle = BlobApi::GetBlob(Client(), "L", "h", std::nullopt, context);
  ASSERT_FALSE(by_handle.IsSuccessful());
  EXPECT_EQ(by_handle.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  EXPECT_FALSE(by_handle.GetError().GetMessage().empty());
}

// A piece must start where the buffer ends; offset zero instead starts the body over. Any other
// offset marks the buffer broken until the next restart. In "restart mends a gap", one byte is
// held when offset 3 arrives, which breaks it; the piece at zero then replaces everything and
// gives "abcd".
TEST(BlobBufferTest, PiecesMustContinueTheBuffer) {
  const std::uint8_t bytes[] = {'a', 'b', 'c', 'd'};
  struct Piece {
    std::uint64_t offset;
    std::uint64_t length;
  };
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
    bool broken;
    std::string body;
  };
  const Case cases[] = {
      {"in order", {{0, 2}, {2, 2}}, false, "abcd"},
      {"restart at zero", {{0, 3}, {0, 2}, {2, 1}}, false, "abc"},
      {"gap", {{0, 1}, {2, 2}}, true, ""},
      {"overlap", {{0, 2}, {1, 2}}, true, ""},
      {"restart mends a gap", {{0, 1}, {3, 1}, {0, 4}}, false, "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlobBuffer buffer(std::nullopt, BlobApi::kMaxReservedSize);
    for (const auto& piece : c.pieces) {
      // Each position has its own letter, so a piece put in the wrong place would change the text.
      // Offset plus length must stay within the four bytes of the array.
      buffer.Append(bytes + (piece.offset % 4), piece.offset, piece.length);
    }
    EXPECT_EQ(buffer.IsBroken(), c.broken);
    // A broken buffer has no body worth comparing, so Take is called just for intact ones.
    if (!c.broken) {
      EXPECT_EQ(Text(buffer.Take()), c.body);
    }
  }
}

}  // namespace
}  // namespace tesk::dataservice::read
