#pragma once

#include "platform/core/geo/IProjection.h"
#include "platform/core/geo/ISubdivisionScheme.h"

namespace tesk::geo {

/// A subdivision scheme paired with a projection.
class ITilingScheme {
 public:
  virtual ~ITilingScheme() = default;
  virtual const ISubdivisionScheme& GetSubdivisionScheme() const = 0;
  virtual const IProjection& GetProjection() const = 0;
};

}  // namespace tesk::geo
