#pragma once

#include "platform/core/geo/AlignedBox3d.h"
#include "platform/core/geo/GeoCoordinates3d.h"
#include "platform/core/geo/GeoRectangle.h"
#include "platform/core/geo/Point3d.h"

namespace tesk::geo {

/// Maps geographic coordinates into a flat world box and back.
class IProjection {
 public:
  virtual ~IProjection() = default;
  virtual GeoRectangle GetGeoBounds() const = 0;
  virtual AlignedBox3d WorldExtent(double min_altitude, double max_altitude) const = 0;
  virtual bool Project(const GeoCoordinates3d& point, Point3d& out) const = 0;
  virtual bool Unproject(const Point3d& point, GeoCoordinates3d& out) const = 0;
};

}  // namespace tesk::geo
