// Data service answers come from any server: every model's reader must take
// any bytes and answer either a model or its parse error, and a partition
// record read back from its cache text must stay the same.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <rapidjson/document.h>

#include "platform/dataservice/read/ParseResponse.h"
#include "platform/dataservice/read/model/JsonModels.h"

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
      rapidjson::Document document;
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
  return 0;
}
