#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/LineString.pb.h"
#include "platform/core/geo/TileKey.h"
#include "tools/loader/TileLoadResponse.h"

namespace sorv::maps::ulvo {

/// Turns the four road layers of one tile ("Road", "RoadAttribute",
/// "RoadGeometry", "RoadName", parallel arrays of roads) into a GeoJSON
/// FeatureCollection with one LineString feature per road, its names and
/// attributes as properties.
///
/// Coordinates count units of 360 / 2^b degrees (b the "RoadGeometry"
/// configuration's world_coordinate_bits, 0 without one) from the south-west
/// corner of the level-14 tile of the key's row and column.
///
/// Stateless; one instance serves a whole run on the loader's main thread.
/// Missing or inconsistent layers throw std::runtime_error; the answer's
/// success flag is not looked at.
class RoadDataToGeoJsonConverter {
 public:
  using RoadLayer = com::varnok::platform::schema::quellan::v1::layers::RoadLayer;
  using RoadNameLayer = com::varnok::platform::schema::quellan::v1::layers::RoadNameLayer;
  using RoadGeometryLayer = com::varnok::platform::schema::quellan::v1::layers::RoadGeometryLayer;
  using RoadAttributeLayer = com::varnok::platform::schema::quellan::v1::layers::RoadAttributeLayer;
  using Attributes = com::varnok::platform::schema::quellan::v1::layers::RoadAttributeLayer_Attributes;
  using LineString = com::varnok::platform::schema::quellan::v1::layers::common::LineString;

  /// A layer whose entry failed with kNoContent (no data for it in this
  /// tile) counts as a layer without roads, so a tile without road data is
  /// the empty collection. Throws "Required layer not found: " + name for
  /// the first of the four names without an entry, then "Failed to cast one
  /// or more layer data pointers." when another entry holds no decoded
  /// layer of its type (a layer that could not be loaded).
  nlohmann::json Convert(const TileLoadResponse& response, const tesk::geo::TileKey& key) const;

  /// Throws "Layer road count mismatch: RoadLayer=…, RoadNameLayer=…,
  /// RoadGeometryLayer=…, RoadAttributeLayer=…" when the counts differ, and
  /// WorldCoordinates' error when b gives no meaningful coordinates (below
  /// 14 or above 45) and some road has a point.
  nlohmann::json BuildFeatureCollection(const RoadLayer& roads, const RoadNameLayer& names,
                                        const RoadGeometryLayer& geometries, const RoadAttributeLayer& attributes,
                                        const tesk::geo::TileKey& key, std::uint32_t world_coordinate_bits) const;

  /// The 13 attribute members, and "start_offset" when the message has one.
  static nlohmann::json AttributesToJson(const Attributes& attributes);

  /// {"coordinates": [[longitude, latitude], ...], "type": "LineString"};
  /// a last value without a partner is dropped.
  static nlohmann::json LineStringToGeometry(const LineString& line, const tesk::geo::TileKey& key,
                                             std::uint32_t world_coordinate_bits);
};

}  // namespace sorv::maps::ulvo
