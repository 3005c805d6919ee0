#pragma once

#include "platform/core/geo/Point3d.h"

namespace tesk::geo {

/// An axis-aligned box between two corners.
struct AlignedBox3d {
  Point3d minimum;
  Point3d maximum;

  /// Some coordinate of the minimum lies above the same one of the maximum.
  bool IsEmpty() const {
    return minimum.x > maximum.x || minimum.y > maximum.y || minimum.z > maximum.z;
  }

  /// Maximum minus minimum per coordinate; (0, 0, 0) for an empty box.
  Point3d Size() const {
    if (IsEmpty()) {
      return Point3d{};
    }
    return Point3d{maximum.x - minimum.x, maximum.y - minimum.y, maximum.z - minimum.z};
  }
};

}  // namespace tesk::geo
