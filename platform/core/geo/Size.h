#pragma once

#include <cstdint>

namespace tesk::geo {

/// Numbers of columns (width) and rows (height).
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace tesk::geo
