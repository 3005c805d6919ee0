/*
 * Turns the decoded layers of one loaded tile into a GeoJSON FeatureCollection with one LineString
 * feature per converted road segment. Convert looks up the layers by name and gets the coordinate
 * bits, then BuildFeatureCollection pairs segments with geometries and attributes purely by their
 * index in the parallel layers. Foreign segments come first in the output and carry no
 * "attributes"; the tile's own segments follow, with theirs. A FeatureContext local to that call
 * passes the node index, the coordinate mapper and a counter of bad node references to the feature
 * builders. The remaining static methods turn one attribute message or bit mask each into a JSON
 * object.
 */
#include "tools/loader/ISADataToGeoJsonConverter.h"

#include <stdexcept>

#include "com/varnok/platform/schema/quellan/v1/layers/common/FunctionalClass.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/IntersectionCategory.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/RelativeDirection.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/RoadDivider.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/SpecialTrafficAreaCategory.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/SpeedCategory.pb.h"
#include "platform/core/log/Log.h"
#include "tools/loader/AreaTileKeys.h"
#include "tools/loader/JsonTeardown.h"
#include "tools/loader/LoadedLayers.h"
#include "tools/loader/RoadFlagNames.h"
#include "tools/loader/TimeDomainText.h"
#include "tools/loader/WorldCoordinates.h"

namespace sorv::maps::ulvo {
namespace {

using nlohmann::json;
namespace common = com::varnok::platform::schema::quellan::v1::layers::common;
using Segment = com::varnok::platform::schema::quellan::v1::layers::SegmentLayer_Segment;
using SegmentGeometry = com::varnok::platform::schema::quellan::v1::layers::SegmentGeometryLayer_Segment;

constexpr const char* kISADataToGeoJsonConverterLogTag = "ISADataToGeoJsonConverter";

// Packs a coordinate pair into one map key, x in the high 32 bits and y in the low ones, so
// distinct pairs never share a key: (1, 2) gives 4294967298. The cast has to come before the
// shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t NodeKey(std::uint32_t x, std::uint32_t y) { return (static_cast<std::uint64_t>(x) << 32) | y; }

// Takes a plain int so that a number outside the listed cases still gets a text. That text,
// "UNKNOWN", differs from the one for 0, which keeps an unlisted value apart from a stored
// unknown.
const char* BuiltUpAreaText(int value) {
  switch (value) {
    case 0:
      return "BUILT_UP_AREA_UNKNOWN";
    case 1:
      return "BUILT_UP_AREA_YES";
    case 2:
      return "BUILT_UP_AREA_NO";
    case 3:
      return "BUILT_UP_AREA_YES_VERIFIED";
    case 4:
      return "BUILT_UP_AREA_NO_VERIFIED";
    default:
      return "UNKNOWN";
  }
}

// Every builder below guards the value it builds and puts a child with
// children in place only once its slot is made, so that a conversion that
// runs out of memory unwinds without a destructor that allocates.

template <class Names>
json MaskObject(std::uint32_t mask, Names names) {
  // `names` is called with the whole mask and its result becomes "active". "is_empty" is taken
  // from the raw mask and not from that list, so it is true for mask 0 alone, and "raw" keeps bits
  // that the list may not name.
  json object = json::object();
  JsonUnwindGuard guard(object);
  object["raw"] = mask;
  SetBuilt(object, "active", [&] { return names(mask); });
  object["is_empty"] = mask == 0;
  return object;
}

// Copies the texts in their order, duplicates included; no strings give an empty array rather than
// null.
template <class Strings>
json StringArray(const Strings& strings) {
  json array = json::array();
  JsonUnwindGuard guard(array);
  for (const auto& text : strings) {
    array.push_back(text);
  }
  return array;
}

// Converts the messages in order with `to_json`. The call runs inside AppendBuilt's callback, so
// the child is built under the same rule as the containers above. An empty list gives [].
template <class Messages, class ToJson>
json ObjectArray(const Messages& messages, ToJson to_json) {
  json array = json::array();
  JsonUnwindGuard guard(array);
  for (const auto& message : messages) {
    AppendBuilt(array, [&] { return to_json(message); });
  }
  return array;
}

// What one call knows while it builds features.
struct FeatureContext {
  // The context borrows the index, the layer and the mapper, so it must not outlive the
  // BuildFeatureCollection call that owns the index and the mapper.
  const ISADataToGeoJsonConverter::NodeIndex& node_index;
  // Null when the tile has no node layer. The index is then empty, and CheckNode returns before it
  // would use this pointer.
  const com::varnok::platform::schema::quellan::v1::layers::NodeLayer* nodes;
  const WorldCoordinates& mapper;
  std::uint64_t tile_id;
  // Summed over the whole call and reported once at its end. It counts encounters, not distinct
  // ends: a node reached by the first points of two parts adds its bad ends twice.
  std::size_t unknown_segment_ends = 0;
};

// Sets "is_segment_start" from the node at a part's first point, if any;
// the last matching entry decides.
void CheckNode(FeatureContext& context, const Segment& segment, std::uint32_t x, std::uint32_t y,
               json& properties) {
  // The match is on exact integer coordinates, before any conversion to degrees, so no rounding
  // can separate a node from the point that lies on it.
  const auto found = context.node_index.find(NodeKey(x, y));
  if (found == context.node_index.end()) {
    return;
  }
  for (const auto& end : found->second->connected_segments()) {
    // The index is checked as an unsigned value before it is cast to int for the accessor below.
    // With 3 references, 0 to 2 pass, and 3 or more is counted and skipped without ending the
    // conversion.
    if (end.segment_index() >= static_cast<std::uint32_t>(context.nodes->segments_size())) {
      ++context.unknown_segment_ends;
      continue;
    }
    const auto& reference = context.nodes->segments(static_cast<int>(end.segment_index()));
    // Both ids must agree; a reference with the same local_id but another host tile is a different
    // segment.
    if (reference.local_id() == segment.local_id() && reference.host_tile_id() == segment.host_tile_id()) {
      properties["is_segment_start"] = end.is_segment_start();
    }
  }
}

// Builds the feature from one segment and the geometry found at the same index in its layer. The
// caller must make that pairing, as nothing here checks that the two belong together.
json SegmentFeature(FeatureContext& context, const Segment& segment, const SegmentGeometry& geometry) {
  json feature = json::object();
  JsonUnwindGuard guard(feature);
  feature["type"] = "Feature";
  // This reference is still used after "geometry" is added to the same object. That works because
  // nlohmann::json keeps object members in a std::map, where an insertion does not move existing
  // elements.
  json& properties = feature["properties"];
  properties = json::object();
  properties["tile_id"] = context.tile_id;
  properties["local_id"] = segment.local_id();
  properties["length"] = segment.meter_length();
  properties["host_tile_id"] = segment.host_tile_id();
  json& geometry_object = feature["geometry"];
  geometry_object = json::object();
  geometry_object["type"] = "LineString";
  json& coordinates = geometry_object["coordinates"];
  coordinates = json::array();
  // The points of all parts go into the one coordinates array, with no break between parts and no
  // removal of repeats: a point that ends one part and starts the next appears twice.
  for (const auto& part : geometry.parts()) {
    const auto& xy = part.geometry().xy_coords();
    // Coordinates are stored flat as x, y, x, y. The test on j + 1 drops an unpaired last value,
    // so 5 values give two points, at j = 0 and j = 2, and an empty part gives none.
    for (int j = 0; j + 1 < xy.size(); j += 2) {
      // Runs for the first point of each part that has one, so a match in a later part overwrites
      // the "is_segment_start" of an earlier one. Without a match the property is absent, not
      // false.
      if (j == 0) {
        CheckNode(context, segment, xy[j], xy[j + 1], properties);
      }
      const auto degrees = context.mapper.ToDegrees(xy[j], xy[j + 1]);
      // The reference is good only until the next emplace_back, which may move the array's
      // elements. GeoJSON reads a position's first number as longitude and its second as latitude,
      // so the order of the two pushes matters.
      json& point = coordinates.emplace_back(json::array());
      point.push_back(degrees[0]);
      point.push_back(degrees[1]);
    }
  }
  return feature;
}

// Logs one line per layer with the total instead of one per segment, and nothing when none were
// skipped.
void WarnSkipped(int skipped, const char* layer, const char* partner) {
  if (skipped > 0) {
    TESK_LOG_WARNING(kISADataToGeoJsonConverterLogTag, "Skip %d segments of %s without an entry in %s", skipped, layer,
                     partner);
  }
}

}  // namespace

// The Layers struct holds pointers that are used within this call only. A layer that was not found
// is left null, and BuildFeatureCollection treats it as having no entries.
json ISADataToGeoJsonConverter::Convert(const TileLoadResponse& response, const tesk::geo::TileKey& key) const {
  const TileLoadResult& result = response.GetResult();
  Layers layers;
  layers.segments = FindDecodedMessage<SegmentLayer>(result, "IsaSegment");
  layers.segment_attributes = FindDecodedMessage<SegmentAttributeLayer>(result, "IsaSegmentAttribute");
  layers.segment_geometries = FindDecodedMessage<SegmentGeometryLayer>(result, "IsaSegmentGeometry");
  layers.foreign_segment_geometries = FindDecodedMessage<SegmentGeometryLayer>(result, "IsaForeignSegmentGeometry");
  layers.foreign_segments = FindDecodedMessage<SegmentLayer>(result, "IsaForeignSegment");
  layers.nodes = FindDecodedMessage<NodeLayer>(result, "IsaNode");
  // The foreign layer is asked only when the first answer is 0, from a missing configuration or a
  // stored 0. If the result has no "IsaSegmentGeometry" entry at all, this call throws and the
  // second lookup is not reached.
  std::uint32_t bits = GetWorldCoordinateBits(result, "IsaSegmentGeometry");
  if (bits == 0) {
    bits = GetWorldCoordinateBits(result, "IsaForeignSegmentGeometry");
  }
  return BuildFeatureCollection(layers, key, bits);
}

// Separates two failures: no entry of that name throws, while an entry without a configuration
// writes a line to the error stream and returns 0, which lets Convert try another layer.
std::uint32_t ISADataToGeoJsonConverter::GetWorldCoordinateBits(const TileLoadResult& result,
                                                                const std::string& name) const {
  const LayerLoadResponse* entry = FindLayerEntry(result, name);
  if (entry == nullptr) {
    throw std::runtime_error("Required layer not found: " + name);
  }
  const auto& configuration = entry->GetResult().configuration;
  if (!configuration) {
    *err_ << "Layer has no configuration\n";
    return 0;
  }
  return configuration->world_coordinate_bits();
}

// The index stores pointers into `nodes`, so that message must stay alive and unchanged while the
// index is in use. If two nodes share a coordinate pair, the later one replaces the earlier.
ISADataToGeoJsonConverter::NodeIndex ISADataToGeoJsonConverter::BuildNodeIndex(const NodeLayer& nodes) {
  NodeIndex index;
  index.reserve(static_cast<std::size_t>(nodes.nodes_size()));
  for (const Node& node : nodes.nodes()) {
    index[NodeKey(node.x(), node.y())] = &node;
  }
  return index;
}

json ISADataToGeoJsonConverter::BuildFeatureCollection(const Layers& layers, const tesk::geo::TileKey& key,
                                                       std::uint32_t world_coordinate_bits) const {
  // Held in a local because the context below keeps a reference to it. Without a node layer it is
  // empty, and no feature gets "is_segment_start".
  const NodeIndex node_index = layers.nodes != nullptr ? BuildNodeIndex(*layers.nodes) : NodeIndex();
  const WorldCoordinates mapper(key, key.Level(), world_coordinate_bits);
  FeatureContext context{node_index, layers.nodes, mapper, TileToTileId(key.Column(), key.Row(), key.Level())};
  json collection = json::object();
  JsonUnwindGuard guard(collection);
  collection["type"] = "FeatureCollection";
  json& features = collection["features"];
  features = json::array();

  if (layers.foreign_segments != nullptr) {
    // A missing geometry layer counts as 0 entries, so every foreign segment is then skipped and
    // counted instead of a null pointer being read.
    const int geometries =
        layers.foreign_segment_geometries != nullptr ? layers.foreign_segment_geometries->segments_size() : 0;
    int skipped = 0;
    for (int i = 0; i < layers.foreign_segments->segments_size(); ++i) {
      // Segment i belongs to geometry i. With 5 segments and 3 geometries, 0 to 2 are converted
      // and 3 and 4 are counted as skipped.
      if (i >= geometries) {
        ++skipped;
        continue;
      }
      AppendBuilt(features, [&] {
        return SegmentFeature(context, layers.foreign_segments->segments(i),
                              layers.foreign_segment_geometries->segments(i));
      });
    }
    WarnSkipped(skipped, "IsaForeignSegment", "IsaForeignSegmentGeometry");
  }

  if (layers.segments != nullptr) {
    const int geometries = layers.segment_geometries != nullptr ? layers.segment_geometries->segments_size() : 0;
    const int attributes = layers.segment_attributes != nullptr ? layers.segment_attributes->segments_size() : 0;
    int without_geometry = 0;
    int without_attributes = 0;
    for (int i = 0; i < layers.segments->segments_size(); ++i) {
      // One of the tile's own segments needs both partners. One that lacks both is counted under
      // geometry only, so the two counts add up to the segments skipped: 6 segments, 4 geometries
      // and 2 attribute entries convert 0 and 1, count 2 and 3 as without attributes, and 4 and 5
      // as without geometry.
      if (i >= geometries || i >= attributes) {
        without_geometry += i >= geometries ? 1 : 0;
        without_attributes += i < geometries ? 1 : 0;
        continue;
      }
      // The slot is made in the guarded collection before the feature is built into it, so a
      // failure while the attributes are added leaves the partial feature under that guard. The
      // reference is not used past this pass, as the next emplace_back may move it.
      json& feature = features.emplace_back();
      feature = SegmentFeature(context, layers.segments->segments(i), layers.segment_geometries->segments(i));
      // ConditionMatches in the feature filter walks an array of this name and shape after the
      // feature's direct properties, so renaming it or changing it to an object would stop such
      // conditions from matching.
      SetBuilt(feature["properties"], "attributes",
               [&] { return ObjectArray(layers.segment_attributes->segments(i).attributes(), AttributesToJson); });
    }
    WarnSkipped(without_geometry, "IsaSegment", "IsaSegmentGeometry");
    WarnSkipped(without_attributes, "IsaSegment", "IsaSegmentAttribute");
  }

  if (context.unknown_segment_ends > 0) {
    TESK_LOG_WARNING(kISADataToGeoJsonConverterLogTag,
                     "Ignore %zu IsaNode segment ends whose segment_index names no segment",
                     context.unknown_segment_ends);
  }
  TESK_LOG_INFO(kISADataToGeoJsonConverterLogTag, "%s", "完成转换 GeoJson...");
  return collection;
}

// Must stay static, like the other converters handed to ObjectArray by bare name. Scalars are
// assigned directly, while values with children go through SetBuilt. The keys are the names that
// filter conditions compare exactly, case included.
json ISADataToGeoJsonConverter::AttributesToJson(const Attributes& a) {
  // An object from the start: a null value that the first operator[] turns
  // into one is left half made should that allocation run out of memory,
  // and its destructor then crashes.
  json object = json::object();
  JsonUnwindGuard guard(object);
  object["start_offset"] = a.start_offset();
  object["travel_direction"] = EnumValueName(common::RelativeDirection_descriptor(), a.travel_direction());
  SetBuilt(object, "access", [&] { return AccessFlagsToJson(a.access()); });
  object["functional_class"] = EnumValueName(common::FunctionalClass_descriptor(), a.functional_class());
  SetBuilt(object, "physical", [&] { return PhysicalMaskToJson(a.physical()); });
  SetBuilt(object, "local_road", [&] { return LocalRoadMaskToJson(a.local_road()); });
  object["road_divider"] = EnumValueName(common::RoadDivider_descriptor(), a.road_divider());
  SetBuilt(object, "road_usage", [&] { return RoadUsageMaskToJson(a.road_usage()); });
  object["speed_category"] = EnumValueName(common::SpeedCategory_descriptor(), a.speed_category());
  // The limit is written as stored even when its "unlimited" flag is true, so a reader has to look
  // at both keys; the same holds for the backward pair.
  object["forward_speed_limit"] = a.forward_speed_limit();
  object["forward_speed_limit_unlimited"] = a.forward_speed_limit_unlimited();
  object["backward_speed_limit"] = a.backward_speed_limit();
  object["backward_speed_limit_unlimited"] = a.backward_speed_limit_unlimited();
  object["forward_free_flow_speed"] = a.forward_free_flow_speed();
  object["backward_free_flow_speed"] = a.backward_free_flow_speed();
  object["special_traffic_area_category"] =
      EnumValueName(common::SpecialTrafficAreaCategory_descriptor(), a.special_traffic_area_category());
  object["intersection_category"] =
      EnumValueName(common::IntersectionCategory_descriptor(), a.intersection_category());
  // These four lists share the TimedAccess message and so have the same element form; only the key
  // tells them apart.
  SetBuilt(object, "forward_access_permissions",
           [&] { return ObjectArray(a.forward_access_permissions(), TimedAccessToJson); });
  SetBuilt(object, "backward_access_permissions",
           [&] { return ObjectArray(a.backward_access_permissions(), TimedAccessToJson); });
  SetBuilt(object, "access_restrictions", [&] { return ObjectArray(a.access_restrictions(), TimedAccessToJson); });
  SetBuilt(object, "construction_statuses", [&] { return ObjectArray(a.construction_statuses(), TimedAccessToJson); });
  object["administrative_routing_context_id"] = a.administrative_routing_context_id();
  SetBuilt(object, "special_speed_situations",
           [&] { return ObjectArray(a.special_speed_situations(), SpecialSpeedSituationToJson); });
  SetBuilt(object, "usage_fee_required", [&] { return ObjectArray(a.usage_fee_required(), UsageFeeRequiredToJson); });
  object["built_up_area"] = BuiltUpAreaText(a.built_up_area());
  object["urban"] = a.urban();
  object["forward_through_lane_count"] = a.forward_through_lane_count();
  object["backward_through_lane_count"] = a.backward_through_lane_count();
  // The two sources are written as enum numbers, not names, so a filter on them compares
  // numerically.
  object["forward_speed_limit_source"] = static_cast<int>(a.forward_speed_limit_source());
  object["backward_speed_limit_source"] = static_cast<int>(a.backward_speed_limit_source());
  SetBuilt(object, "environmental_zone_conditions",
           [&] { return ObjectArray(a.environmental_zone(), EnvironmentalZoneConditionToJson); });
  object["forward_variable_speed_limit"] = a.forward_variable_speed_limit();
  object["backward_variable_speed_limit"] = a.backward_variable_speed_limit();
  object["rest_area"] = a.rest_area();
  return object;
}

// The texts of both time lists are passed on unchanged here, without the readable form that
// special speed situations add.
json ISADataToGeoJsonConverter::TimedAccessToJson(const TimedAccess& access) {
  json object = json::object();
  JsonUnwindGuard guard(object);
  SetBuilt(object, "applies_to", [&] { return AccessFlagsToJson(access.applies_to()); });
  SetBuilt(object, "applies_during", [&] { return StringArray(access.applies_during()); });
  SetBuilt(object, "seasonal_applies_during", [&] { return StringArray(access.seasonal_applies_during()); });
  return object;
}

json ISADataToGeoJsonConverter::SpecialSpeedSituationToJson(const SpecialSpeedSituation& situation) {
  json object = json::object();
  JsonUnwindGuard guard(object);
  object["special_speed_type"] = EnumValueName(common::SpecialSpeedSituation_SpecialSpeedType_descriptor(),
                                               situation.special_speed_type());
  object["special_speed_limit"] = situation.special_speed_limit();
  SetBuilt(object, "applies_during", [&] { return StringArray(situation.applies_during()); });
  // Runs parallel to "applies_during": entry i is the formatted form of raw text i, so both arrays
  // have the same length and order. The array is filled in its place inside the guarded object.
  json& readable = object["applies_during_readable"];
  readable = json::array();
  for (const std::string& text : situation.applies_during()) {
    readable.push_back(FormatTimeDomain(text));
  }
  return object;
}

json ISADataToGeoJsonConverter::UsageFeeRequiredToJson(const UsageFeeRequired& fee) {
  json object = json::object();
  JsonUnwindGuard guard(object);
  object["toll_feature_type"] =
      EnumValueName(common::UsageFeeRequired_TollFeatureType_descriptor(), fee.toll_feature_type());
  object["relative_direction"] = EnumValueName(common::RelativeDirection_descriptor(), fee.relative_direction());
  SetBuilt(object, "applies_to", [&] { return AccessFlagsToJson(fee.applies_to()); });
  SetBuilt(object, "applies_during", [&] { return StringArray(fee.applies_during()); });
  object["toll_system_id"] = fee.toll_system_id();
  return object;
}

json ISADataToGeoJsonConverter::EnvironmentalZoneConditionToJson(const EnvironmentalZoneCondition& zone) {
  json object = json::object();
  JsonUnwindGuard guard(object);
  object["environmental_zone_id"] = zone.environmental_zone_id();
  SetBuilt(object, "applies_to", [&] { return AccessFlagsToJson(zone.applies_to()); });
  return object;
}

// This and the next two methods give the same three-key object and differ only in the function
// that names the bits, so a mask passed to the wrong one would keep its "raw" but get another
// mask's names.
json ISADataToGeoJsonConverter::LocalRoadMaskToJson(std::uint32_t mask) {
  return MaskObject(mask, LocalRoadFlagsToJson);
}

json ISADataToGeoJsonConverter::PhysicalMaskToJson(std::uint32_t mask) {
  return MaskObject(mask, PhysicalFlagsToJson);
}

json ISADataToGeoJsonConverter::RoadUsageMaskToJson(std::uint32_t mask) {
  return MaskObject(mask, RoadUsageFlagsToJson);
}

}  // namespace sorv::maps::ulvo
