#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dataservice/read/DataServiceResponses.h"

namespace tesk::dataservice::read {

// The body as the transport hands it over. A piece at offset 0 starts the
// transfer over (a retry); any other piece must continue the buffer exactly,
// or the bytes would be assembled wrongly and the blob is broken.
class BlobBuffer {
 public:
  /// Reserves the announced size when it lies in 1..`max_reserved`.
  BlobBuffer(const std::optional<std::int64_t>& announced_size, std::int64_t max_reserved) {
    if (announced_size && *announced_size >= 1 && *announced_size <= max_reserved) {
      bytes_->reserve(static_cast<std::size_t>(*announced_size));
    }
  }

  void Append(const std::uint8_t* data, std::uint64_t offset, std::uint64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset == 0) {
      bytes_->clear();
      broken_ = false;
    }
    if (broken_ || offset != bytes_->size()) {
      broken_ = true;
      return;
    }
    bytes_->insert(bytes_->end(), data, data + length);
  }

  bool IsBroken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
  }

  model::Data Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(bytes_);
  }

 private:
  mutable std::mutex mutex_;
  model::Data bytes_ = std::make_shared<std::vector<std::uint8_t>>();
  bool broken_ = false;
};

}  // namespace tesk::dataservice::read
