#include "platform/core/geo/Angles.h"
#include "platform/core/geo/EquirectangularProjection.h"
#include "platform/core/geo/IdentityProjection.h"

namespace tesk::geo {
namespace {

constexpr double kOneOverTwoPi = 0.15915494309189535;

GeoRectangle WholeWorld() { return GeoRectangle(GeoCoordinates(-kHalfPi, -kPi), GeoCoordinates(kHalfPi, kPi)); }

}  // namespace

GeoRectangle IdentityProjection::GetGeoBounds() const { return WholeWorld(); }

AlignedBox3d IdentityProjection::WorldExtent(double min_altitude, double max_altitude) const {
  return AlignedBox3d{Point3d{-kPi, -kHalfPi, min_altitude}, Point3d{kPi, kHalfPi, max_altitude}};
}

bool IdentityProjection::Project(const GeoCoordinates3d& point, Point3d& out) const {
  out = Point3d{point.GetLongitude(), point.GetLatitude(), point.GetAltitude()};
  return true;
}

bool IdentityProjection::Unproject(const Point3d& point, GeoCoordinates3d& out) const {
  out = GeoCoordinates3d(point.y, point.x, point.z);
  return true;
}

GeoRectangle EquirectangularProjection::GetGeoBounds() const { return WholeWorld(); }

AlignedBox3d EquirectangularProjection::WorldExtent(double min_altitude, double max_altitude) const {
  return AlignedBox3d{Point3d{0.0, 0.0, min_altitude}, Point3d{1.0, 0.5, max_altitude}};
}

bool EquirectangularProjection::Project(const GeoCoordinates3d& point, Point3d& out) const {
  out = Point3d{(point.GetLongitude() + kPi) * kOneOverTwoPi, (point.GetLatitude() + kHalfPi) * kOneOverTwoPi,
                point.GetAltitude()};
  return true;
}

bool EquirectangularProjection::Unproject(const Point3d& point, GeoCoordinates3d& out) const {
  out = GeoCoordinates3d(point.y * kTwoPi - kHalfPi, point.x * kTwoPi - kPi, point.z);
  return true;
}

}  // namespace tesk::geo
