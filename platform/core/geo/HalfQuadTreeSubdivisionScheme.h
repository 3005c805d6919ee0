#pragma once

#include "platform/core/geo/ISubdivisionScheme.h"

namespace tesk::geo {

/// Level 0 is one tile, level 1 two tiles side by side, and every further
/// level splits each tile in four.
class HalfQuadTreeSubdivisionScheme final : public ISubdivisionScheme {
 public:
  bool IsEqualTo(const ISubdivisionScheme& other) const override;
  const std::string& GetName() const override;
  Size GetSubdivisionAt(std::uint32_t level) const override;
  Size GetLevelSize(std::uint32_t level) const override;
};

}  // namespace tesk::geo
