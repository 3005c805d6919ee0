/*
 * Turns the road layers of one loaded tile into a single GeoJSON FeatureCollection. Convert looks
 * up the four layer entries, decodes them, takes the coordinate bits from the geometry entry and
 * hands all of it to BuildFeatureCollection. There the layers are joined by position: index i in
 * each of them is the same road, which becomes one Feature with its line, names and attributes.
 * Nothing is kept between calls, and a tile that cannot be joined ends in a std::runtime_error
 * instead of a partial collection.
 */
#include "tools/loader/RoadDataToGeoJsonConverter.h"

#include <stdexcept>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/common/FunctionalClass.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/RelativeDirection.pb.h"
#include "platform/core/log/Log.h"
#include "tools/loader/AreaTileKeys.h"
#include "tools/loader/JsonTeardown.h"
#include "tools/loader/LoadedLayers.h"
#include "tools/loader/RoadFlagNames.h"
#include "tools/loader/WorldCoordinates.h"

namespace sorv::maps::ulvo {
namespace {

using nlohmann::json;
namespace common = com::varnok::platform::schema::quellan::v1::layers::common;

constexpr const char* kRoadDataToGeoJsonConverterLogTag = "RoadDataToGeoJsonConverter";

// Checks only that the response has an entry of this name. An entry whose load failed passes here
// and is sorted out by LayerOrNoRoads. The reference points into `result`, so it must not outlive
// the response.
const LayerLoadResponse& RequireEntry(const TileLoadResult& result, const char* name) {
  const LayerLoadResponse* entry = FindLayerEntry(result, name);
  if (entry == nullptr) {
    throw std::runtime_error(std::string("Required layer not found: ") + name);
  }
  return *entry;
}

// The entry's decoded layer; a layer the catalog has no data for in this
// tile holds no roads. Null for an entry that failed otherwise or holds no
// decoded layer of the type.
template <class T>
const T* LayerOrNoRoads(const LayerLoadResponse& entry) {
  if (!entry.IsSuccessful() && entry.GetError() == tesk::quellan::datastore::Error::kNoContent) {
    // The default instance is protobuf's shared immutable object, so the pointer stays valid
    // without an owner and its road count is 0.
    return &T::default_instance();
  }
  return DecodedMessage<T>(entry);
}

json LineStringWithMapper(const common::LineString& line, const WorldCoordinates& mapper) {
  // Guarded and filled in place, as every value here: see SetBuilt.
  json geometry = json::object();
  JsonUnwindGuard guard(geometry);
  geometry["type"] = "LineString";
  // The reference stays good while the line is filled, since no later step replaces this member.
  json& coordinates = geometry["coordinates"];
  coordinates = json::array();
  const int count = line.xy_coords_size();
  // The coordinates are a flat x, y, x, y list. With 5 values the loop runs for i = 0 and 2 and
  // leaves the unpaired fifth out; with none, `coordinates` stays an empty array.
  for (int i = 0; i + 1 < count; i += 2) {
    const auto degrees = mapper.ToDegrees(line.xy_coords(i), line.xy_coords(i + 1));
    json& point = coordinates.emplace_back(json::array());
    // GeoJSON readers take the first number of a position as longitude and the second as latitude,
    // so the order of these two pushes matters.
    point.push_back(degrees[0]);
    point.push_back(degrees[1]);
  }
  return geometry;
}

}  // namespace

// All four entries are looked up before any is decoded, so a missing layer is reported by name
// ahead of a decoding failure. The decoded layers are borrowed from `response`, which must live
// until this returns.
json RoadDataToGeoJsonConverter::Convert(const TileLoadResponse& response, const tesk::geo::TileKey& key) const {
  const TileLoadResult& result = response.GetResult();
  const LayerLoadResponse& road_entry = RequireEntry(result, "Road");
  const LayerLoadResponse& attribute_entry = RequireEntry(result, "RoadAttribute");
  const LayerLoadResponse& geometry_entry = RequireEntry(result, "RoadGeometry");
  const LayerLoadResponse& name_entry = RequireEntry(result, "RoadName");
  const RoadLayer* roads = LayerOrNoRoads<RoadLayer>(road_entry);
  const RoadAttributeLayer* attributes = LayerOrNoRoads<RoadAttributeLayer>(attribute_entry);
  const RoadGeometryLayer* geometries = LayerOrNoRoads<RoadGeometryLayer>(geometry_entry);
  const RoadNameLayer* names = LayerOrNoRoads<RoadNameLayer>(name_entry);
  // A layer without content is not null here. If Road holds 3 roads and RoadName has no content,
  // the tile passes this test and is refused by the count check in BuildFeatureCollection.
  if (roads == nullptr || attributes == nullptr || geometries == nullptr || names == nullptr) {
    throw std::runtime_error("Failed to cast one or more layer data pointers.");
  }
  const auto& configuration = geometry_entry.GetResult().configuration;
  // Without a configuration, 0 is passed on as it is to WorldCoordinates.
  const std::uint32_t bits = configuration ? configuration->world_coordinate_bits() : 0;
  return BuildFeatureCollection(*roads, *names, *geometries, *attributes, key, bits);
}

json RoadDataToGeoJsonConverter::BuildFeatureCollection(const RoadLayer& roads, const RoadNameLayer& names,
                                                        const RoadGeometryLayer& geometries,
                                                        const RoadAttributeLayer& attributes,
                                                        const tesk::geo::TileKey& key,
                                                        std::uint32_t world_coordinate_bits) const {
  const int count = roads.roads_size();
  // The loop below indexes all four layers with the Road layer's count. A shorter layer would be
  // read past its end, and the surplus of a longer one would be dropped unnoticed. Four empty
  // layers agree at 0 and give a collection with an empty `features` array.
  if (names.roads_size() != count || geometries.roads_size() != count || attributes.roads_size() != count) {
    throw std::runtime_error("Layer road count mismatch: RoadLayer=" + std::to_string(count) +
                             ", RoadNameLayer=" + std::to_string(names.roads_size()) +
                             ", RoadGeometryLayer=" + std::to_string(geometries.roads_size()) +
                             ", RoadAttributeLayer=" + std::to_string(attributes.roads_size()));
  }
  TESK_LOG_INFO(kRoadDataToGeoJsonConverterLogTag, "%s", "开始转换 GeoJson...");
  // One mapper serves all the roads, as they share the tile key and the bits.
  const WorldCoordinates mapper(key, kAreaTileLevel, world_coordinate_bits);
  json collection = json::object();
  JsonUnwindGuard guard(collection);
  collection["type"] = "FeatureCollection";
  json& features = collection["features"];
  features = json::array();
  for (int i = 0; i < count; ++i) {
    // Objects from the start (see the ISA converter).
    json& feature = features.emplace_back(json::object());
    feature["type"] = "Feature";
    // An unset geometry reads as the empty line string.
    SetBuilt(feature, "geometry", [&] { return LineStringWithMapper(geometries.roads(i).geometry(), mapper); });
    json& properties = feature["properties"];
    properties = json::object();
    properties["local_id"] = roads.roads(i).local_id();
    json& street_names = properties["street_names"];
    // Set before the loop, so a road without street names shows an empty array and not null. The
    // route numbers and attributes below do the same.
    street_names = json::array();
    for (const auto& street : names.roads(i).street_names()) {
      json& name = street_names.emplace_back(json::object());
      name["language"] = street.language();
      name["full_name"] = street.full_name();
    }
    json& route_numbers = properties["route_numbers"];
    route_numbers = json::array();
    for (const auto& route : names.roads(i).route_numbers()) {
      json& number = route_numbers.emplace_back(json::object());
      number["language"] = route.language();
      number["number"] = route.number();
    }
    json& attribute_list = properties["attributes"];
    attribute_list = json::array();
    for (const Attributes& element : attributes.roads(i).attributes()) {
      AppendBuilt(attribute_list, [&] { return AttributesToJson(element); });
    }
  }
  // Reached only once every road is converted; an exception on the way leaves the starting line in
  // the log without this one.
  TESK_LOG_INFO(kRoadDataToGeoJsonConverterLogTag, "%s", "完成转换 GeoJson...");
  return collection;
}

// Flags come out in two shapes: access 3 becomes the array ["AUTOMOBILES", "BUSES"], while
// physical 3 becomes the single text "BOAT_FERRY, BRIDGE". Readers of the output depend on which
// field has which. nlohmann::json sorts an object's keys, so the order of the assignments does not
// show.
json RoadDataToGeoJsonConverter::AttributesToJson(const Attributes& attributes) {
  json object = json::object();
  JsonUnwindGuard guard(object);
  SetBuilt(object, "access", [&] { return AccessFlagsToJson(attributes.access()); });
  object["administrative_road_context_id"] = attributes.administrative_road_context_id();
  // A number the enum does not name is written as an empty string, not as the number.
  object["functional_class"] = EnumValueName(common::FunctionalClass_descriptor(), attributes.functional_class());
  object["has_polygonal_geometry"] = attributes.has_polygonal_geometry();
  SetBuilt(object, "local_road", [&] { return LocalRoadFlagsToJson(attributes.local_road()); });
  object["min_zoom_level"] = attributes.min_zoom_level();
  object["physical"] = PhysicalFlagsToText(attributes.physical());
  SetBuilt(object, "road_usage", [&] { return RoadUsageFlagsToJson(attributes.road_usage()); });
  // The key is left out when the offset is unset, which keeps "no offset" apart from an offset of
  // index 0 and ratio 0.
  if (attributes.has_start_offset()) {
    json& start_offset = object["start_offset"];
    start_offset = json::object();
    start_offset["shape_point_index"] = attributes.start_offset().shape_point_index();
    start_offset["shape_point_ratio"] = attributes.start_offset().shape_point_ratio();
  }
  object["state_code"] = attributes.state_code();
  object["travel_direction"] =
      EnumValueName(common::RelativeDirection_descriptor(), attributes.travel_direction());
  object["truck_toll"] = attributes.truck_toll();
  object["under_construction"] = attributes.under_construction();
  object["z_level"] = attributes.z_level();
  return object;
}

// Gives the same geometry as a road gets in the collection, provided `key` and the bits are those
// of the tile the line came from. It makes a mapper for each call, so a loop over many lines does
// better to share one through LineStringWithMapper.
json RoadDataToGeoJsonConverter::LineStringToGeometry(const LineString& line, const tesk::geo::TileKey& key,
                                                      std::uint32_t world_coordinate_bits) {
  return LineStringWithMapper(line, WorldCoordinates(key, kAreaTileLevel, world_coordinate_bits));
}

}  // namespace sorv::maps::ulvo
