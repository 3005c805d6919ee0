/*
 * Feeds the pieces of a downloaded body into the AsyncJsonStream in order, and starts the stream
 * over when a new attempt begins at offset 0.
 */
#include "platform/dataservice/read/repositories/PartitionsStreamWriter.h"

#include <utility>

#include "platform/core/log/Log.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kPartitionsStreamWriterLogTag[] = "PartitionsRepository";

}  // namespace

PartitionsStreamWriter::PartitionsStreamWriter(std::shared_ptr<AsyncJsonStream> stream) : stream_(std::move(stream)) {}

void PartitionsStreamWriter::Write(const std::uint8_t* bytes, std::uint64_t offset, std::uint64_t length) {
  const char* text = reinterpret_cast<const char*>(bytes);
  if (offset == 0) {
    received_ = length;
    stream_->ResetStream(text, static_cast<std::size_t>(length));
    return;
  }
  // A piece must start where the last one ended: after 300 bytes only offset 300 continues the
  // body, and a gap or a partial repeat closes the stream with an error.
  if (offset != received_) {
    TESK_LOG_WARNING(kPartitionsStreamWriterLogTag, "StreamPartitions: piece at offset %llu after %llu bytes",
                     static_cast<unsigned long long>(offset), static_cast<unsigned long long>(received_));
    stream_->CloseStream(client::ApiError(client::ErrorCode::kUnknown, "Partitions body arrived out of order."));
    return;
  }
  received_ += length;
  stream_->AppendContent(text, static_cast<std::size_t>(length));
}

}  // namespace tesk::dataservice::read::repository
