#pragma once

#include <cstdint>
#include <memory>

#include "platform/dataservice/read/repositories/AsyncJsonStream.h"

namespace tesk::dataservice::read::repository {

/// Puts the pieces of one download, as the transport hands them over, into
/// a stream. A piece at offset 0 starts the body over (a retry); any other
/// piece must continue exactly where the last one ended, or the list would
/// be read with bytes missing or repeated, so the stream closes with an
/// error instead. Pieces come from one attempt at a time.
class PartitionsStreamWriter {
 public:
  explicit PartitionsStreamWriter(std::shared_ptr<AsyncJsonStream> stream);

  void Write(const std::uint8_t* bytes, std::uint64_t offset, std::uint64_t length);

 private:
  std::shared_ptr<AsyncJsonStream> stream_;
  std::uint64_t received_ = 0;
};

}  // namespace tesk::dataservice::read::repository
