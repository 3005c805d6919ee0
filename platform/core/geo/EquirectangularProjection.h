#pragma once

#include "platform/core/geo/IProjection.h"

namespace tesk::geo {

/// The world as the box (0, 0) to (1, 0.5): longitude and latitude shifted to
/// start at zero and divided by 2 pi.
class EquirectangularProjection final : public IProjection {
 public:
  GeoRectangle GetGeoBounds() const override;
  AlignedBox3d WorldExtent(double min_altitude, double max_altitude) const override;
  bool Project(const GeoCoordinates3d& point, Point3d& out) const override;
  bool Unproject(const Point3d& point, GeoCoordinates3d& out) const override;
};

}  // namespace tesk::geo
