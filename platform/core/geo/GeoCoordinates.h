#pragma once

#include <limits>

namespace tesk::geo {

/// A point in radians. A NaN marks a coordinate that has no value.
class GeoCoordinates {
 public:
  /// A pair without a value (both NaN).
  GeoCoordinates() = default;
  GeoCoordinates(double latitude, double longitude) : latitude_(latitude), longitude_(longitude) {}

  static GeoCoordinates FromDegrees(double latitude, double longitude);

  double GetLatitude() const { return latitude_; }
  double GetLongitude() const { return longitude_; }
  double GetLatitudeDegrees() const;
  double GetLongitudeDegrees() const;
  void SetLatitude(double latitude) { latitude_ = latitude; }
  void SetLongitude(double longitude) { longitude_ = longitude; }

  /// Neither value is NaN.
  bool IsValid() const;

  /// Latitude clamped to [-pi/2, pi/2] and longitude wrapped into [-pi, pi);
  /// a pair with a NaN comes back unchanged.
  GeoCoordinates Normalized() const;

 private:
  double latitude_ = std::numeric_limits<double>::quiet_NaN();
  double longitude_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace tesk::geo
