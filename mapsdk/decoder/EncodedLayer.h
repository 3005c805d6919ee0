#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace quellan::decoder {

/// A layer payload as it was read, with the owner of its bytes.
struct EncodedLayer {
  EncodedLayer(std::shared_ptr<const void> owner_in, const void* data_in, std::int64_t size_in)
      : owner(std::move(owner_in)), data(data_in), size(size_in) {}

  std::shared_ptr<const void> owner;
  const void* data = nullptr;
  std::int64_t size = 0;
};

}  // namespace quellan::decoder
