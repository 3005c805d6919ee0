// Data service answers come from any server: every model's reader must take
// any bytes and answer either a model or its parse error, and a partition
// record read back from its cache text must stay the same. The streamed
// partition handler reads the same bytes and may only deliver complete
// partitions, each of which the document reader finds too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/ParseResponse.h"
#include "platform/dataservice/read/model/JsonModels.h"
#include "platform/dataservice/read/repositories/PartitionsSaxHandler.h"
#include "platform/dataservice/read/repositories/RapidJsonByteStream.h"

namespace {

using namespace tesk::dataservice::read;

template <typename T>
void ParseAs(const std::string& text) {
  std::stringstream body(text);
  const auto parsed = ParseResponse<T>(body);
  if (!parsed.IsSuccessful() && parsed.GetError().GetMessage() != "Fail parsing response.") {
    __builtin_trap();
  }
}

void Stream(const std::string& text, const std::optional<std::size_t>& parsed_count) {
  std::size_t delivered = 0;
  repository::PartitionsSaxHandler handler([&](model::Partition partition) {
    if (partition.GetPartition().empty() || partition.GetDataHandle().empty()) {
      __builtin_trap();
    }
    ++delivered;
  });
  // The bytes as the streamed listing reads them, with its end check.
  repository::RapidJsonByteStream stream;
  stream.AppendContent(text.data(), text.size());
  stream.End();
  tesk::json::Reader reader;
  const bool accepted = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError() && stream.AtEnd();
  // A document the handler accepts whole is one the document reader takes,
  // with the same number of partitions.
  if (accepted && parsed_count != delivered) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseAs<model::VersionResponse>(text);
  ParseAs<model::VersionInfos>(text);
  ParseAs<model::VersionsResponse>(text);
  std::stringstream body(text);
  const auto partitions = ParseResponse<model::Partitions>(body);
  if (partitions.IsSuccessful()) {
    for (const auto& partition : partitions.GetResult().GetPartitions()) {
      tesk::json::Document document;
      if (!model::ParseJsonText(model::SerializeToJson(partition), document)) {
        __builtin_trap();
      }
      model::Partition read;
      model::FromJson(document, read);
      if (!(read == partition)) {
        __builtin_trap();
      }
    }
  }
  Stream(text, partitions.IsSuccessful() ? std::optional<std::size_t>(partitions.GetResult().GetPartitions().size())
                                         : std::nullopt);
  return 0;
}
