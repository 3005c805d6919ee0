#pragma once

namespace tesk::geo {

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kTwoPi = 6.283185307179586;

/// Brings `value` into [lower, upper) by whole turns of the range. At exact
/// multiples of the range below `lower` the answer can be `upper` itself.
double WrapValue(double value, double lower, double upper);

}  // namespace tesk::geo
