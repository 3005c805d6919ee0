#pragma once

#include "platform/core/geo/GeoCoordinates.h"

namespace tesk::geo {

/// An area between two corners, in radians. A south-west longitude east of the
/// north-east longitude means the area crosses the antimeridian.
class GeoRectangle {
 public:
  GeoRectangle() = default;
  GeoRectangle(const GeoCoordinates& south_west, const GeoCoordinates& north_east)
      : south_west_(south_west), north_east_(north_east) {}

  GeoCoordinates SouthWest() const { return south_west_; }
  GeoCoordinates NorthEast() const { return north_east_; }

  double LatitudeSpan() const { return north_east_.GetLatitude() - south_west_.GetLatitude(); }

  /// True when the latitude span is negative; a NaN span is not empty, and
  /// the longitude order never makes a rectangle empty.
  bool IsEmpty() const { return LatitudeSpan() < 0.0; }

 private:
  GeoCoordinates south_west_;
  GeoCoordinates north_east_;
};

}  // namespace tesk::geo
