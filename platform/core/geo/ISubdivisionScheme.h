#pragma once

#include <cstdint>
#include <string>

#include "platform/core/geo/Size.h"

namespace tesk::geo {

/// How many tiles each level of a tiling has.
class ISubdivisionScheme {
 public:
  virtual ~ISubdivisionScheme() = default;
  virtual bool IsEqualTo(const ISubdivisionScheme& other) const = 0;
  virtual const std::string& GetName() const = 0;
  /// How one tile of `level` splits into tiles of the next level.
  virtual Size GetSubdivisionAt(std::uint32_t level) const = 0;
  /// Columns and rows of `level`.
  virtual Size GetLevelSize(std::uint32_t level) const = 0;
};

}  // namespace tesk::geo
