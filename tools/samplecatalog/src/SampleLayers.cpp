/*
 * Turns a sample network into protobuf layer messages, one set for each tile of its block. Build
 * calls IsaLayers and RenderingLayers for a tile; both walk the network's segments and fill
 * several messages side by side. Within a tile, entry i of the segment, attribute and geometry
 * messages describes the same segment, so code that adds to one must add to the others. The lists
 * in LayerGroups fix the layer indexes that bundles use, and MessageName links a layer name to its
 * schema type.
 */
#include "tools/samplecatalog/SampleLayers.h"

#include <cmath>
#include <stdexcept>

#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"

namespace tesk::samplecatalog {
namespace {

namespace layers = com::varnok::platform::schema::quellan::v1::layers;
using Point = SampleNetwork::Point;
using Segment = SampleNetwork::Segment;

constexpr const char* kPackage = "com.varnok.platform.schema.quellan.v1.layers.";
// Access bits of cars, buses, taxis and trucks; the paved-road bit.
constexpr std::uint32_t kAccess = 0x1 | 0x2 | 0x8 | 0x40;
constexpr std::uint32_t kPaved = 8;

// Keeps the low 32 bits, so the tile level must be low enough for the quad key to fit in them.
std::uint32_t TileId32(const geo::TileKey& tile) { return static_cast<std::uint32_t>(tile.ToQuadKey64()); }

// Metres along the polyline: one unit is 360 / 2^24 degrees, about 2.4 m
// along the equator; a flat approximation is enough for a sample.
std::uint32_t MeterLength(const std::vector<Point>& points) {
  double units = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Coordinates are unsigned: without the conversion to double, a step from y 320 to 300 would
    // wrap to a huge value instead of giving -20.
    const double dx = static_cast<double>(points[i].x) - points[i - 1].x;
    const double dy = static_cast<double>(points[i].y) - points[i - 1].y;
    units += std::sqrt(dx * dx + dy * dy);
  }
  // Points (0, 0) and (300, 400) are 500 units apart and give 1200 m; a single point gives 0.
  return static_cast<std::uint32_t>(std::lround(units * 2.4));
}

// The points from the first one inside `tile`, relative to it.
std::vector<Point> InTile(const SampleNetwork& network, const std::vector<Point>& points, const geo::TileKey& tile,
                          bool from_start) {
  // With `from_start` the whole line is kept; otherwise the points before the first one in `tile`
  // are dropped. Once inside, the line is kept to its end, even beyond the tile. At 1024 units to
  // a tile, segment 1 of the main block becomes (0, 300), (376, 310) in its eastern neighbour.
  std::vector<Point> out;
  bool inside = from_start;
  const auto corner = network.BlockTiles().front();
  for (const auto& point : points) {
    inside = inside || network.TileAt(point) == tile;
    if (!inside) {
      continue;
    }
    const std::uint32_t x0 = (tile.Column() - corner.Column()) * SampleNetwork::kTileUnits;
    const std::uint32_t y0 = (tile.Row() - corner.Row()) * SampleNetwork::kTileUnits;
    // RelativeTo subtracts unsigned values, so such a point would wrap instead of going negative.
    // The kept part of a line may leave the tile to the east or north.
    if (point.x < x0 || point.y < y0) {
      throw std::logic_error("sample point west or south of its tile");
    }
    out.push_back(network.RelativeTo(point, tile));
  }
  return out;
}

void SetLine(layers::common::LineString* line, const std::vector<Point>& points) {
  for (const auto& point : points) {
    line->add_xy_coords(point.x);
    line->add_xy_coords(point.y);
  }
}

// Looks at the points alone, not at the lines between them, so a segment needs a point in a tile
// to count as crossing it.
bool Crosses(const SampleNetwork& network, const Segment& segment, const geo::TileKey& tile) {
  if (network.TileAt(segment.points.front()) == tile) {
    return false;
  }
  for (const auto& point : segment.points) {
    if (network.TileAt(point) == tile) {
      return true;
    }
  }
  return false;
}

SampleLayers::TileLayers IsaLayers(const SampleNetwork& network, const geo::TileKey& tile) {
  auto segments = std::make_shared<layers::SegmentLayer>();
  auto attributes = std::make_shared<layers::SegmentAttributeLayer>();
  auto geometry = std::make_shared<layers::SegmentGeometryLayer>();
  auto foreign = std::make_shared<layers::SegmentLayer>();
  auto foreign_geometry = std::make_shared<layers::SegmentGeometryLayer>();
  auto nodes = std::make_shared<layers::NodeLayer>();

  for (const auto& s : network.Segments()) {
    const auto host = network.TileAt(s.points.front());
    // The tile of the first point owns the segment and holds its attributes. Other tiles in which
    // it has points get a foreign entry, which names the owner by its host tile id.
    if (host == tile) {
      auto* segment = segments->add_segments();
      segment->set_local_id(s.local_id);
      segment->set_meter_length(MeterLength(s.points));
      segment->set_host_tile_id(TileId32(tile));
      auto* a = attributes->add_segments()->add_attributes();
      a->set_travel_direction(layers::common::BOTH);
      a->set_access(kAccess);
      a->set_functional_class(static_cast<layers::common::FunctionalClass>(s.functional_class));
      a->set_physical(kPaved);
      a->set_forward_speed_limit(s.speed_limit_kmh);
      a->set_backward_speed_limit(s.speed_limit_kmh);
      if (s.special_speed) {
        auto* special = a->add_special_speed_situations();
        special->set_special_speed_type(layers::common::SpecialSpeedSituation::SCHOOL);
        special->set_special_speed_limit(s.special_speed->limit_kmh);
        special->add_applies_during(s.special_speed->applies_during);
      }
      auto* part = geometry->add_segments()->add_parts();
      SetLine(part->mutable_geometry(), InTile(network, s.points, tile, true));
      part->set_is_last_part(true);
    } else if (Crosses(network, s, tile)) {
      auto* segment = foreign->add_segments();
      segment->set_local_id(s.local_id);
      segment->set_meter_length(MeterLength(s.points));
      segment->set_host_tile_id(TileId32(host));
      auto* part = foreign_geometry->add_segments()->add_parts();
      SetLine(part->mutable_geometry(), InTile(network, s.points, tile, false));
      part->set_is_last_part(true);
    }
  }

  // One node at each segment start in this tile; segments that end there
  // join it as well.
  for (const auto& s : network.Segments()) {
    if (network.TileAt(s.points.front()) != tile) {
      continue;
    }
    const auto at = network.RelativeTo(s.points.front(), tile);
    auto* node = nodes->add_nodes();
    node->set_x(at.x);
    node->set_y(at.y);
    for (const auto& other : network.Segments()) {
      // Local ids are unique within a network, so a match means the segment this node was made
      // for. Others join if they end at exactly this point: segment 1 ends at (1400, 310), where
      // segment 2 starts, so that node lists both. A segment that merely passes through is not
      // joined.
      const bool starts = other.local_id == s.local_id;
      const bool ends = other.points.back().x == s.points.front().x && other.points.back().y == s.points.front().y;
      if (!starts && !ends) {
        continue;
      }
      auto* ref = nodes->add_segments();
      ref->set_host_tile_id(TileId32(network.TileAt(other.points.front())));
      ref->set_local_id(other.local_id);
      auto* end = node->add_connected_segments();
      // One segment list serves all nodes of the tile, and nodes refer to it by index, so the
      // entry has to be added before its index is taken.
      end->set_segment_index(static_cast<std::uint32_t>(nodes->segments_size() - 1));
      end->set_is_segment_start(starts);
      end->set_other_end_tile_id(
          TileId32(network.TileAt(starts ? other.points.back() : other.points.front())));
    }
  }

  SampleLayers::TileLayers out;
  // Empty layers are left out, so users of the result must treat a missing name as no features, as
  // Features and BundleContent do.
  auto put = [&out](const char* name, std::shared_ptr<const google::protobuf::Message> layer) {
    if (SampleLayers::FeatureCount(*layer) > 0) {
      out.emplace(name, std::move(layer));
    }
  };
  put("IsaSegment", segments);
  put("IsaSegmentAttribute", attributes);
  put("IsaSegmentGeometry", geometry);
  put("IsaForeignSegment", foreign);
  put("IsaForeignSegmentGeometry", foreign_geometry);
  put("IsaNode", nodes);
  return out;
}

// A road appears in the tile of its first point alone, with its whole line, even where that runs
// on into a neighbour.
SampleLayers::TileLayers RenderingLayers(const SampleNetwork& network, const geo::TileKey& tile) {
  auto roads = std::make_shared<layers::RoadLayer>();
  auto attributes = std::make_shared<layers::RoadAttributeLayer>();
  auto geometry = std::make_shared<layers::RoadGeometryLayer>();
  auto names = std::make_shared<layers::RoadNameLayer>();
  for (const auto& s : network.Segments()) {
    if (network.TileAt(s.points.front()) != tile) {
      continue;
    }
    roads->add_roads()->set_local_id(s.local_id);
    auto* a = attributes->add_roads()->add_attributes();
    a->set_travel_direction(layers::common::BOTH);
    a->set_access(kAccess);
    a->set_functional_class(static_cast<layers::common::FunctionalClass>(s.functional_class));
    a->set_physical(kPaved);
    // Ulvo Road, with class 2, gets 8; Harbour Street, with class 4, gets 12.
    a->set_min_zoom_level(s.functional_class <= 2 ? 8 : 12);
    SetLine(geometry->add_roads()->mutable_geometry(), InTile(network, s.points, tile, true));
    // Added with or without a route number, to keep the index in step with the other three layers.
    auto* road = names->add_roads();
    auto* name = road->add_street_names();
    name->set_language("en");
    name->set_full_name(s.road_name);
    if (!s.route_number.empty()) {
      auto* route = road->add_route_numbers();
      route->set_language("en");
      route->set_number(s.route_number);
      route->set_level(layers::RoadNameLayer::LEVEL_2);
    }
  }
  SampleLayers::TileLayers out;
  if (roads->roads_size() > 0) {
    out.emplace("Road", roads);
    out.emplace("RoadAttribute", attributes);
    out.emplace("RoadGeometry", geometry);
    out.emplace("RoadName", names);
  }
  return out;
}

}  // namespace

// Order matters: a layer's position is its index in the bundles and in the layer_groups blob, so
// IsaForeignSegmentGeometry is 3 and IsaForeignSegment 4. The map is built once, on first use, and
// the reference stays valid.
const std::map<std::string, std::vector<std::string>>& SampleLayers::LayerGroups() {
  static const std::map<std::string, std::vector<std::string>> groups = {
      {"isa",
       {"IsaSegment", "IsaSegmentAttribute", "IsaSegmentGeometry", "IsaForeignSegmentGeometry", "IsaForeignSegment",
        "IsaNode"}},
      {"rendering", {"Road", "RoadAttribute", "RoadGeometry", "RoadName"}},
  };
  return groups;
}

// A name added to LayerGroups needs an entry here too, as at() throws std::out_of_range on an
// unknown one. The foreign layers share the types of the plain ones.
std::string SampleLayers::MessageName(const std::string& layer_name) {
  static const std::map<std::string, std::string> types = {
      {"IsaSegment", "SegmentLayer"},
      {"IsaSegmentAttribute", "SegmentAttributeLayer"},
      {"IsaSegmentGeometry", "SegmentGeometryLayer"},
      {"IsaForeignSegmentGeometry", "SegmentGeometryLayer"},
      {"IsaForeignSegment", "SegmentLayer"},
      {"IsaNode", "NodeLayer"},
      {"Road", "RoadLayer"},
      {"RoadAttribute", "RoadAttributeLayer"},
      {"RoadGeometry", "RoadGeometryLayer"},
      {"RoadName", "RoadNameLayer"},
  };
  return kPackage + types.at(layer_name);
}

// Both groups get an entry for each tile, even if its set of layers is empty, so a lookup by group
// and tile succeeds for the whole block.
std::map<std::string, SampleLayers::GroupLayers> SampleLayers::Build(const SampleNetwork& network) {
  std::map<std::string, GroupLayers> groups;
  for (const auto& tile : network.BlockTiles()) {
    groups["isa"][tile.ToQuadKey64()] = IsaLayers(network, tile);
    groups["rendering"][tile.ToQuadKey64()] = RenderingLayers(network, tile);
  }
  return groups;
}

// Works through reflection, so one function serves all layer types. FieldSize demands a repeated
// field, so a new layer message must fit the rule below.
std::size_t SampleLayers::FeatureCount(const Message& layer) {
  // Every layer message keeps its features in its first repeated field,
  // except the node layer, whose features are its nodes.
  const auto* descriptor = layer.GetDescriptor();
  const auto* field = descriptor->FindFieldByName("nodes");
  if (field == nullptr) {
    field = descriptor->field(0);
  }
  return static_cast<std::size_t>(layer.GetReflection()->FieldSize(layer, field));
}

}  // namespace tesk::samplecatalog
