#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/KeyValueCache.h"

namespace tesk::test {

/// The bytes of `text`, shared the way caches hand values around.
inline cache::SharedBytes Bytes(const std::string& text) {
  return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

}  // namespace tesk::test
