#pragma once

#include "platform/core/geo/IProjection.h"

namespace tesk::geo {

/// x is the longitude and y the latitude, both in radians.
class IdentityProjection final : public IProjection {
 public:
  GeoRectangle GetGeoBounds() const override;
  AlignedBox3d WorldExtent(double min_altitude, double max_altitude) const override;
  bool Project(const GeoCoordinates3d& point, Point3d& out) const override;
  bool Unproject(const Point3d& point, GeoCoordinates3d& out) const override;
};

}  // namespace tesk::geo
