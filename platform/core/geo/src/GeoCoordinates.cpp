#include "platform/core/geo/GeoCoordinates.h"

#include <algorithm>
#include <cmath>

#include "platform/core/geo/Angles.h"

namespace tesk::geo {

GeoCoordinates GeoCoordinates::FromDegrees(double latitude, double longitude) {
  return GeoCoordinates(latitude * kDegreesToRadians, longitude * kDegreesToRadians);
}

double GeoCoordinates::GetLatitudeDegrees() const { return latitude_ * kRadiansToDegrees; }
double GeoCoordinates::GetLongitudeDegrees() const { return longitude_ * kRadiansToDegrees; }

bool GeoCoordinates::IsValid() const { return !std::isnan(latitude_) && !std::isnan(longitude_); }

GeoCoordinates GeoCoordinates::Normalized() const {
  if (!IsValid()) {
    return *this;
  }
  return GeoCoordinates(std::clamp(latitude_, -kHalfPi, kHalfPi), WrapValue(longitude_, -kPi, kPi));
}

double WrapValue(double value, double lower, double upper) {
  if (std::fabs(lower - upper) < 2.220446049250313e-16) {
    return lower;
  }
  if (value < lower) {
    return upper - std::fmod(lower - value, upper - lower);
  }
  if (value >= upper) {
    return std::fmod(value - lower, upper - lower) + lower;
  }
  return value;
}

}  // namespace tesk::geo
