#pragma once

// Configuration messages held on an arena. A parse or merge that runs out of
// memory can leave a protobuf map that its own destructor would write
// through; a message on an arena is never destroyed field by field, the
// arena only frees its blocks. So a half-built message is dropped safely
// and the std::bad_alloc reaches the caller.
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include <google/protobuf/arena.h>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"

namespace quellan::decoder {
namespace configuration = com::varnok::platform::schema::quellan::v1::configuration;
}  // namespace quellan::decoder

namespace quellan::decoder::internal {

/// The configuration in `bytes`, kept alive with its arena; null when the
/// bytes are not a complete configuration. Throws std::bad_alloc out of
/// memory.
inline std::shared_ptr<const configuration::Configuration> ParseConfiguration(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return nullptr;
  }
  auto arena = std::make_shared<google::protobuf::Arena>();
  auto* parsed = google::protobuf::Arena::CreateMessage<configuration::Configuration>(arena.get());
  if (!parsed->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) || !parsed->IsInitialized()) {
    return nullptr;
  }
  return std::shared_ptr<const configuration::Configuration>(std::move(arena), parsed);
}

}  // namespace quellan::decoder::internal
