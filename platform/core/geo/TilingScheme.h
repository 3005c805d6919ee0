#pragma once

#include "platform/core/geo/ITilingScheme.h"

namespace tesk::geo {

/// A tiling scheme that holds its subdivision and projection by value.
template <typename Subdivision, typename Projection>
class TilingScheme final : public ITilingScheme {
 public:
  const ISubdivisionScheme& GetSubdivisionScheme() const override { return subdivision_scheme_; }
  const IProjection& GetProjection() const override { return projection_; }

 private:
  Subdivision subdivision_scheme_;
  Projection projection_;
};

}  // namespace tesk::geo
