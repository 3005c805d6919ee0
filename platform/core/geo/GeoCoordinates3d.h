#pragma once

#include "platform/core/geo/GeoCoordinates.h"

namespace tesk::geo {

/// A point in radians with an altitude.
class GeoCoordinates3d {
 public:
  GeoCoordinates3d() = default;
  GeoCoordinates3d(const GeoCoordinates& coordinates, double altitude)
      : coordinates_(coordinates), altitude_(altitude) {}
  GeoCoordinates3d(double latitude, double longitude, double altitude)
      : coordinates_(latitude, longitude), altitude_(altitude) {}

  const GeoCoordinates& GetGeoCoordinates() const { return coordinates_; }
  double GetLatitude() const { return coordinates_.GetLatitude(); }
  double GetLongitude() const { return coordinates_.GetLongitude(); }
  double GetAltitude() const { return altitude_; }

 private:
  GeoCoordinates coordinates_;
  double altitude_ = 0.0;
};

}  // namespace tesk::geo
