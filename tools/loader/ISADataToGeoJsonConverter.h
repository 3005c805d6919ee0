#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/EnvironmentalZoneCondition.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/SpecialSpeedSituation.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/TimedAccess.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/UsageFeeRequired.pb.h"
#include "platform/core/geo/TileKey.h"
#include "tools/loader/TileLoadResponse.h"

namespace sorv::maps::ulvo {

/// Turns the ISA layers of one tile ("IsaSegment", "IsaSegmentAttribute",
/// "IsaSegmentGeometry", "IsaForeignSegmentGeometry", "IsaForeignSegment",
/// "IsaNode") into a GeoJSON FeatureCollection: one LineString feature per
/// foreign segment, then one per segment with its attributes. A node at the
/// first point of a geometry part decides the feature's "is_segment_start".
///
/// Coordinates count units of 360 / 2^L degrees from the tile's south-west
/// corner, L being the world_coordinate_bits of the "IsaSegmentGeometry"
/// configuration (or of "IsaForeignSegmentGeometry" when that is 0).
///
/// Layers come from outside, so the parallel layers are not trusted to line
/// up: a segment without its geometry or attribute entry is left out, and a
/// node entry that names no segment of the node layer is ignored, each with
/// a warning. A bit count that gives no meaningful coordinates for the
/// tile's level (shift below 0 or above 31) throws std::runtime_error once a
/// point is to be converted.
///
/// Stateless apart from the stream for "Layer has no configuration"; one
/// instance serves a run on the loader's main thread. The answer's success
/// flag is not looked at.
class ISADataToGeoJsonConverter {
 public:
  using SegmentLayer = com::varnok::platform::schema::quellan::v1::layers::SegmentLayer;
  using SegmentAttributeLayer = com::varnok::platform::schema::quellan::v1::layers::SegmentAttributeLayer;
  using SegmentGeometryLayer = com::varnok::platform::schema::quellan::v1::layers::SegmentGeometryLayer;
  using NodeLayer = com::varnok::platform::schema::quellan::v1::layers::NodeLayer;
  using Attributes = com::varnok::platform::schema::quellan::v1::layers::SegmentAttributeLayer_Attributes;
  using TimedAccess = com::varnok::platform::schema::quellan::v1::layers::common::TimedAccess;
  using SpecialSpeedSituation = com::varnok::platform::schema::quellan::v1::layers::common::SpecialSpeedSituation;
  using UsageFeeRequired = com::varnok::platform::schema::quellan::v1::layers::common::UsageFeeRequired;
  using EnvironmentalZoneCondition =
      com::varnok::platform::schema::quellan::v1::layers::common::EnvironmentalZoneCondition;

  using Node = com::varnok::platform::schema::quellan::v1::layers::NodeLayer_Node;

  /// Nodes by (x << 32) | y; a later node of the layer replaces an earlier.
  using NodeIndex = std::unordered_map<std::uint64_t, const Node*>;

  /// The six layers a tile may hold; each may be absent (null).
  struct Layers {
    const SegmentLayer* segments = nullptr;
    const SegmentAttributeLayer* segment_attributes = nullptr;
    const SegmentGeometryLayer* segment_geometries = nullptr;
    const SegmentGeometryLayer* foreign_segment_geometries = nullptr;
    const SegmentLayer* foreign_segments = nullptr;
    const NodeLayer* nodes = nullptr;
  };

  /// `err` receives "Layer has no configuration" lines.
  explicit ISADataToGeoJsonConverter(std::ostream& err = std::cerr) : err_(&err) {}

  /// Throws "Required layer not found: IsaSegmentGeometry" without that
  /// entry, and "Required layer not found: IsaForeignSegmentGeometry" when
  /// the first gives 0 bits and there is no such entry.
  nlohmann::json Convert(const TileLoadResponse& response, const tesk::geo::TileKey& key) const;

  /// The world_coordinate_bits of the first entry named `name`; 0 (and a
  /// line on the error stream) without a configuration. Throws "Required
  /// layer not found: " + name without an entry.
  std::uint32_t GetWorldCoordinateBits(const TileLoadResult& result, const std::string& name) const;

  static NodeIndex BuildNodeIndex(const NodeLayer& nodes);

  nlohmann::json BuildFeatureCollection(const Layers& layers, const tesk::geo::TileKey& key,
                                        std::uint32_t world_coordinate_bits) const;

  /// The 34 attribute members.
  static nlohmann::json AttributesToJson(const Attributes& attributes);
  static nlohmann::json TimedAccessToJson(const TimedAccess& access);
  static nlohmann::json SpecialSpeedSituationToJson(const SpecialSpeedSituation& situation);
  static nlohmann::json UsageFeeRequiredToJson(const UsageFeeRequired& fee);
  static nlohmann::json EnvironmentalZoneConditionToJson(const EnvironmentalZoneCondition& zone);

  /// {"active": [names of set bits], "is_empty": mask == 0, "raw": mask}.
  static nlohmann::json LocalRoadMaskToJson(std::uint32_t mask);
  static nlohmann::json PhysicalMaskToJson(std::uint32_t mask);
  static nlohmann::json RoadUsageMaskToJson(std::uint32_t mask);

 private:
  std::ostream* err_;
};

}  // namespace sorv::maps::ulvo
