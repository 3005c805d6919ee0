/*
 * Tests how a partitions listing is parsed while its bytes are still arriving. Pieces go through
 * PartitionsStreamWriter, which checks their offsets, into an AsyncJsonStream, and Parse runs
 * PartitionsRepository on the reading side, gathering the ids and the final outcome. A parse waits
 * until the stream is closed, so the tests close it beforehand or from a second thread, or cancel
 * the context instead. One test leaves the parser out and reads the stream directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dataservice/read/repositories/AsyncJsonStream.h"
#include "platform/dataservice/read/repositories/PartitionsRepository.h"
#include "platform/dataservice/read/repositories/PartitionsStreamWriter.h"
#include "platform/dataservice/tests/LayerFixture.h"

namespace tesk::dataservice::read {
namespace {

using repository::AsyncJsonStream;
using repository::PartitionsStreamWriter;

constexpr char kBody[] = R"({"partitions":[{"partition":"a","dataHandle":"1"},{"partition":"b","dataHandle":"2"}]})";

class AsyncJsonStreamTest : public LayerFixture {
 protected:
  // Holds both, because ids delivered before an error are kept next to that error.
  struct Parsed {
    std::vector<std::string> ids;
    repository::StreamOutcome answer;
  };

  Parsed Parse(const std::shared_ptr<AsyncJsonStream>& stream,
               client::CancellationContext context = client::CancellationContext()) {
    repository::PartitionsRepository repository(catalog_, kLayer, settings_, lookup_, mutex_storage_);
    Parsed parsed;
    parsed.answer = repository.ParsePartitionsStream(
        stream, [&](model::Partition partition) { parsed.ids.push_back(partition.GetPartition()); }, context);
    return parsed;
  }

  // The offset counts from the start of the whole body, not of this text.
  static void Write(PartitionsStreamWriter& writer, const std::string& text, std::uint64_t offset) {
    writer.Write(reinterpret_cast<const std::uint8_t*>(text.data()), offset, text.size());
  }
};

TEST_F(AsyncJsonStreamTest, PiecesSplitAnywhereParseAsOne) {
  const std::string body = kBody;
  // One byte splits each token, three bytes cut at uneven places, and the last size sends the body
  // whole.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, body.size()}) {
    auto stream = std::make_shared<AsyncJsonStream>();
    // The writer runs on its own thread, so the parse waits for bytes.
    std::thread writer_thread([&] {
      PartitionsStreamWriter writer(stream);
      for (std::size_t offset = 0; offset < body.size(); offset += piece) {
        Write(writer, body.substr(offset, piece), offset);
      }
      // Without the close, the parse would go on waiting for more bytes.
      stream->CloseStream();
    });
    const auto parsed = Parse(stream);
    // Joined before the checks, since destroying a joinable std::thread ends the program.
    writer_thread.join();
    EXPECT_TRUE(parsed.answer.IsSuccessful()) << piece;
    EXPECT_EQ(parsed.ids, (std::vector<std::string>{"a", "b"})) << piece;
  }
}

TEST_F(AsyncJsonStreamTest, PieceOutOfPlaceEndsTheStreamWithAnError) {
  const std::string body = kBody;
  // Cuts just after the comma between the two entries, at 50. The next piece then starts at 46
  // (overlap) or 54 (gap).
  const std::size_t first_end = body.find("},{") + 2;
  for (const std::size_t gap : {std::size_t{0}, std::size_t{4}}) {
    auto stream = std::make_shared<AsyncJsonStream>();
    PartitionsStreamWriter writer(stream);
    Write(writer, body.substr(0, first_end), 0);
    // Repeats four bytes, or leaves four out.
    const std::size_t next = gap == 0 ? first_end - 4 : first_end + 4;
    Write(writer, body.substr(next), next);
    stream->CloseStream();
    const auto parsed = Parse(stream);
    // The first entry was complete before the break, so it is still delivered.
    EXPECT_EQ(parsed.ids, std::vector<std::string>{"a"});
    ASSERT_FALSE(parsed.answer.IsSuccessful());
    EXPECT_EQ(parsed.answer.GetError().GetErrorCode(), client::ErrorCode::kUnknown);
    EXPECT_EQ(parsed.answer.GetError().GetMessage(), "Partitions body arrived out of order.");
  }
}

TEST_F(AsyncJsonStreamTest, RestartEndsTheOldBytesAndLateBytesAreDropped) {
  const std::string body = kBody;
  auto stream = std::make_shared<AsyncJsonStream>();
  const auto first = stream->GetCurrentStream();
  stream->ResetStream(body.data(), 10);
  EXPECT_NE(stream->GetCurrentStream(), first);
  // The replaced stream has ended, so a reader still holding it gets the end mark instead of
  // waiting.
  EXPECT_EQ(first->Take(), '\0');
  stream->AppendContent(body.data() + 10, body.size() - 10);
  stream->CloseStream(client::ApiError(503, "first"));
  // The stream is already closed, so the first error stays; the reset and append below change
  // nothing either.
  stream->CloseStream(client::ApiError(500, "second"));
  const auto closed = stream->GetCurrentStream();
  stream->ResetStream("x", 1);
  stream->AppendContent("y", 1);
  EXPECT_EQ(stream->GetCurrentStream(), closed);
  std::string read;
  for (char c = closed->Take(); c != '\0'; c = closed->Take()) {
    read.push_back(c);
  }
  EXPECT_EQ(read, body);
  EXPECT_TRUE(closed->ReadEmpty());
  EXPECT_TRUE(closed->WriteEmpty());
  // The final Take that returned the end mark counts as well: 86 bytes of body give 87.
  EXPECT_EQ(closed->Tell(), body.size() + 1);
  EXPECT_EQ(stream->GetError()->GetMessage(), "first");
}

TEST_F(AsyncJsonStreamTest, CancelledContextAnswersWithoutReading) {
  auto stream = std::make_shared<AsyncJsonStream>();
  // The array's terminating zero is left out, as it would read as the end of the stream.
  stream->AppendContent(kBody, sizeof(kBody) - 1);
  client::CancellationContext context;
  context.CancelOperation();
  const auto parsed = Parse(stream, context);
  EXPECT_TRUE(parsed.ids.empty());
  EXPECT_EQ(parsed.answer.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  EXPECT_EQ(parsed.answer.GetError().GetHttpStatus(), -5);
  EXPECT_EQ(parsed.answer.GetError().GetMessage(), "Cancelled");
  // Bytes were waiting, yet none was taken.
  EXPECT_EQ(stream->GetCurrentStream()->Tell(), 0u);
}

}  // namespace
}  // namespace tesk::dataservice::read
