#include "platform/core/geo/HalfQuadTreeSubdivisionScheme.h"

namespace tesk::geo {

bool HalfQuadTreeSubdivisionScheme::IsEqualTo(const ISubdivisionScheme& other) const {
  return other.GetName() == GetName();
}

const std::string& HalfQuadTreeSubdivisionScheme::GetName() const {
  static const std::string kName = "HalfQuadTreeSubdivisionScheme";
  return kName;
}

Size HalfQuadTreeSubdivisionScheme::GetSubdivisionAt(std::uint32_t level) const {
  return Size{2, level == 0 ? 1u : 2u};
}

Size HalfQuadTreeSubdivisionScheme::GetLevelSize(std::uint32_t level) const {
  // Shift counts modulo 32, so every level is a defined shift.
  const std::uint32_t width = 1u << (level & 31u);
  const std::uint32_t height = level == 0 ? 1u : 1u << ((level - 1) & 31u);
  return Size{width, height};
}

}  // namespace tesk::geo
