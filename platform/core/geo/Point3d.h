#pragma once

namespace tesk::geo {

/// A position in a projection's world box.
struct Point3d {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

}  // namespace tesk::geo
