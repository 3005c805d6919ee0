#include <rapidjson/reader.h>

#include <utility>

#include "platform/core/log/Log.h"
#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/MetadataApi.h"
#include "platform/dataservice/read/repositories/PartitionsRepository.h"
#include "platform/dataservice/read/repositories/PartitionsSaxHandler.h"
#include "platform/dataservice/read/repositories/PartitionsStreamWriter.h"
#include "platform/dataservice/read/repositories/src/RepositoryCommon.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kPartitionsRepositoryStreamLogTag[] = "PartitionsRepository";

}  // namespace

void PartitionsRepository::StreamPartitions(const std::shared_ptr<AsyncJsonStream>& stream, std::int64_t version,
                                            const FieldNames& additional_fields,
                                            const std::optional<std::string>& billing_tag,
                                            client::CancellationContext context) {
  // The list is always downloaded, whatever the caller's fetch option.
  auto lookup = lookup_client_->LookupApi("metadata", "v1", client::OnlineIfNotFound, context);
  if (!lookup.IsSuccessful()) {
    stream->CloseStream(lookup.GetError());
    return;
  }
  // The transport calls the data callback from one attempt at a time.
  auto writer = std::make_shared<PartitionsStreamWriter>(stream);
  const auto response = MetadataApi::GetPartitionsStream(
      lookup.GetResult(), layer_id_, version, additional_fields, std::nullopt, billing_tag,
      [writer](const std::uint8_t* bytes, std::uint64_t offset, std::uint64_t length) {
        writer->Write(bytes, offset, length);
      },
      context);
  if (context.IsCancelled()) {
    // The same answer as the parse's own cancellation, whichever closes first.
    stream->CloseStream(client::ApiError::Cancelled());
  } else if (response.GetStatus() == kOk) {
    stream->CloseStream();
  } else {
    // The body went to the parse; a network failure keeps the network's
    // text, which names why.
    const std::int32_t status = response.GetStatus();
    stream->CloseStream(client::ApiError(status, status < 0 ? response.GetResponseAsString() : std::string()));
  }
}

StreamOutcome PartitionsRepository::ParsePartitionsStream(const std::shared_ptr<AsyncJsonStream>& stream,
                                                          const std::function<void(model::Partition)>& callback,
                                                          client::CancellationContext context) {
  rapidjson::ParseResult result;
  while (true) {
    tesk::json::Reader reader;
    auto handler = std::make_shared<PartitionsSaxHandler>(callback);
    const bool running = context.ExecuteOrCancelled([&] {
      return client::CancellationToken([handler, stream] {
        handler->Abort();
        // The end byte wakes a parse that waits for bytes.
        stream->CloseStream(client::ApiError::Cancelled());
      });
    });
    if (!running) {
      return client::ApiError::Cancelled();
    }
    const auto parsed = stream->GetCurrentStream();
    result = reader.Parse<rapidjson::kParseIterativeFlag>(*parsed, *handler);
    // The reader takes a zero byte for the end of the bytes; anything but
    // whitespace after the document fails the list, as the document reader
    // refuses it, and as this reader does when the first byte after it is
    // not zero.
    if (!result.IsError() && !parsed->AtEnd()) {
      result.Set(rapidjson::kParseErrorDocumentRootNotSingular, parsed->Tell());
    }
    // How the attempt's bytes ended decides the answer: a body that does not
    // parse may be the error text of an answer that is retried or that
    // fails, and the parse must not outrun the download's own verdict.
    parsed->SkipToEnd();
    if (stream->GetCurrentStream() == parsed) {
      break;
    }
    TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryStreamLogTag,
             "ParsePartitionsStream: the download started over, parsing again");
  }
  if (auto error = stream->GetError()) {
    return std::move(*error);
  }
  if (result.IsError()) {
    return client::ApiError(static_cast<std::int32_t>(result.Code()), "Parsing error");
  }
  return client::ApiNoResult();
}

}  // namespace tesk::dataservice::read::repository
