/*
 * Round-trips the sample bundles: it reads the files the build wrote, decodes them through the
 * bundle reader and schema decoder, and compares the result with messages built in memory from the
 * same network. DecodeVersion is the shared path from partition bytes to protobuf messages, keyed
 * by group, tile and layer name, and MessageOf erases the concrete layer type so one map can hold
 * them. A layer without data for a tile is absent from that map, and the tests rely on this. The
 * version comparison test works on the networks alone and reads no folder.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "mapsdk/bundles/Bundle.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "platform/core/utils/JsonDocument.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleLayers.h"
#include "tools/samplecatalog/SampleNetwork.h"
#include "tools/samplecatalog/tests/SampleFolder.h"

namespace tesk::samplecatalog {
namespace {

using namespace folder;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
namespace layers = com::varnok::platform::schema::quellan::v1::layers;

const std::string kUlvoVkn = SampleCatalog::kCatalogVkn;

// group -> tile quad key -> layer name -> decoded message.
using DecodedGroups = std::map<std::string, std::map<std::uint64_t, std::map<std::string, std::shared_ptr<const Message>>>>;

template <class T>
std::shared_ptr<const Message> AlternativeOf(const quellan::decoder::LayerVariant& variant) {
  // get_if gives null when the variant holds another type, so a null result simply means "not a T"
  // and MessageOf can probe one type after another.
  const auto* decoded = std::get_if<quellan::decoder::DecodedLayer<T>>(&variant);
  return decoded == nullptr ? nullptr : std::shared_ptr<const Message>(decoded->layer);
}

// The decoded message of the sample's layer types.
std::shared_ptr<const Message> MessageOf(const quellan::decoder::LayerVariant& variant) {
  // A variant holds one alternative at a time and the eight probed types differ, so at most one
  // candidate is set and the loop keeps that one. A layer of a type outside the list gives null,
  // so a new sample layer type must be added here too.
  std::shared_ptr<const Message> message;
  for (const auto& candidate :
       {AlternativeOf<layers::SegmentLayer>(variant), AlternativeOf<layers::SegmentAttributeLayer>(variant),
        AlternativeOf<layers::SegmentGeometryLayer>(variant), AlternativeOf<layers::NodeLayer>(variant),
        AlternativeOf<layers::RoadLayer>(variant), AlternativeOf<layers::RoadAttributeLayer>(variant),
        AlternativeOf<layers::RoadGeometryLayer>(variant), AlternativeOf<layers::RoadNameLayer>(variant)}) {
    message = candidate ? candidate : message;
  }
  return message;
}

// Every tile of a region's bundles at a version, through the bundle reader
// and the schema decoder, as the data-store server reads them.
DecodedGroups DecodeVersion(std::int64_t version, std::uint64_t region = SampleCatalog::kBlockRegionId) {
  const auto network = SampleCatalog::RegionNetwork(region, version);
  const auto configuration = quellan::decoder::CatalogConfiguration::Create(
      AsVector(PartitionBytes(kUlvoVkn, "configuration", version, "layer_groups")));
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  EXPECT_TRUE(configuration);
  DecodedGroups decoded;
  quellan::decoder::DefaultSchemaDecoder decoder;
  for (const auto& [group, names] : SampleLayers::LayerGroups()) {
    // One bundle holds the whole block for a group, stored under the tile id of the block's root,
    // so it is read once per group and then queried for each tile.
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        AsVector(PartitionBytes(kUlvoVkn, group, version, network.BlockRoot().ToTileId())));
    const quellan::decoder::Bundle bundle(network.BlockRoot(), bytes, configuration->GetLayerGroupConfiguration(group));
    for (const auto& tile : network.BlockTiles()) {
      // Creates the tile's entry before anything is decoded, so a tile with no layer data still
      // exists in the result and a later at() on it doesn't throw.
      auto& tile_layers = decoded[group][tile.ToQuadKey64()];
      std::vector<std::string> seen;
      const bool ok = bundle.ExtractTile(
          tile, names,
          [&](const std::string& name, std::shared_ptr<const quellan::decoder::configuration::LayerConfiguration> layer_configuration,
              const std::uint8_t* data, std::int32_t size) {
            // Recorded before the null check below, so a layer that is reported without data still
            // counts as answered.
            seen.push_back(name);
            EXPECT_TRUE(layer_configuration) << name;
            if (data == nullptr) {
              // Null data means the tile has nothing for this layer. Leaving it out of the map is
              // what later reads as a feature count of 0.
              return;
            }
            const auto variant = decoder.DecodeLayer(name, data, size, nullptr);
            // A failed ASSERT leaves only this callback, so the tile's other layers are still
            // decoded and checked.
            ASSERT_TRUE(variant) << name;
            tile_layers[name] = MessageOf(*variant);
          });
      EXPECT_TRUE(ok) << group << " " << tile.ToTileId();
      auto expected = names;
      // Sorting both lists makes the order of the callbacks irrelevant, while a layer left out or
      // answered twice still fails the comparison.
      std::sort(expected.begin(), expected.end());
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, expected) << "every requested layer is answered";
    }
  }
  return decoded;
}

// Checks the decoded layers twice for both versions: their feature counts against features.json,
// then their full content against what SampleLayers builds.
TEST(SampleBundleTest, EveryBundleDecodesIntoTheLayersWrittenAndCounted) {
  tesk::json::Document features;
  features.Parse(ReadFileBytes(SampleFolder() / "features.json").c_str());
  ASSERT_FALSE(features.HasParseError());
  for (const std::int64_t version : {SampleCatalog::kSourceVersion, SampleCatalog::kTargetVersion}) {
    SCOPED_TRACE(version);
    const auto written = SampleLayers::Build(SampleNetwork::ForVersion(version));
    const auto decoded = DecodeVersion(version);
    // features.json counts what a load of each tile gives.
    const auto& counts = features["versions"][std::to_string(version).c_str()];
    for (const auto& [group, names] : SampleLayers::LayerGroups()) {
      for (const auto& tile : SampleNetwork::Tiles()) {
        const auto& layers_read = decoded.at(group).at(tile.ToQuadKey64());
        const auto& tile_counts = counts[group.c_str()][tile.ToTileId().c_str()];
        // Layers without features are listed too, with a count of 0. The size check together with
        // the lookup of each name rules out extra entries.
        ASSERT_EQ(tile_counts.MemberCount(), names.size());
        for (const auto& name : names) {
          const auto read = layers_read.find(name);
          EXPECT_EQ(tile_counts[name.c_str()].GetUint64(),
                    read == layers_read.end() ? 0U : SampleLayers::FeatureCount(*read->second))
              << group << " " << tile.ToTileId() << " " << name;
        }
      }
    }
    for (const auto& [group, tiles] : written) {
      for (const auto& [tile, layers_written] : tiles) {
        const auto& layers_read = decoded.at(group).at(tile);
        // Equal sizes plus the lookup of each written name prove the two sets equal. If A and B
        // were written and A and C read, the sizes would agree but the lookup of B would fail.
        EXPECT_EQ(layers_read.size(), layers_written.size()) << group << " " << tile;
        for (const auto& [name, message] : layers_written) {
          const auto read = layers_read.find(name);
          ASSERT_NE(read, layers_read.end()) << name;
          ASSERT_TRUE(read->second) << name;
          // Compares field by field, so the result doesn't depend on how either message was
          // serialized.
          EXPECT_TRUE(MessageDifferencer::Equals(*message, *read->second)) << group << " " << tile << " " << name;
        }
      }
    }
  }
}

// Coordinates are stored as alternating x and y, local to the tile, so the list must have an even
// length and at least two points. A line may run past its own tile but not past the far edges of
// the block of two by two tiles.
void ExpectInsideBlock(const layers::common::LineString& line, const geo::TileKey& tile) {
  ASSERT_EQ(line.xy_coords_size() % 2, 0);
  ASSERT_GE(line.xy_coords_size(), 4);
  const auto corner = SampleNetwork::Tiles().front();
  for (int i = 0; i < line.xy_coords_size(); i += 2) {
    // Shifts a local x into block coordinates, with the first tile as origin. A tile one column to
    // the right with a local x of 100 gives kTileUnits + 100, which is below the limit of 2 *
    // kTileUnits.
    const auto x = (tile.Column() - corner.Column()) * SampleNetwork::kTileUnits + line.xy_coords(i);
    const auto y = (tile.Row() - corner.Row()) * SampleNetwork::kTileUnits + line.xy_coords(i + 1);
    EXPECT_LT(x, 2 * SampleNetwork::kTileUnits);
    EXPECT_LT(y, 2 * SampleNetwork::kTileUnits);
  }
}

// Tallies features over all tiles of the source version and checks the totals at the end, since a
// single tile need not hold every kind of feature.
TEST(SampleBundleTest, SampleHoldsWhatTheLoaderShows) {
  const auto decoded = DecodeVersion(SampleCatalog::kSourceVersion);
  std::size_t foreign = 0;
  std::size_t specials = 0;
  std::size_t starts = 0;
  std::size_t named = 0;
  for (const auto& [quad_key, tile_layers] : decoded.at("isa")) {
    const auto tile = geo::TileKey::FromQuadKey64(quad_key);
    for (const char* name : {"IsaSegmentGeometry", "IsaForeignSegmentGeometry"}) {
      // These layers may be absent from a tile, so they are looked up with count first. The layers
      // read with at() alone must be in each tile, or the test fails with an exception.
      if (tile_layers.count(name)) {
        for (const auto& segment : dynamic_cast<const layers::SegmentGeometryLayer&>(*tile_layers.at(name)).segments()) {
          for (const auto& part : segment.parts()) {
            ExpectInsideBlock(part.geometry(), tile);
          }
        }
      }
    }
    if (tile_layers.count("IsaForeignSegment")) {
      for (const auto& segment : dynamic_cast<const layers::SegmentLayer&>(*tile_layers.at("IsaForeignSegment")).segments()) {
        ++foreign;
        // A foreign segment is listed in a tile other than its host, so its host id must differ
        // from the key of the tile being read.
        EXPECT_NE(segment.host_tile_id(), quad_key);
      }
    }
    for (const auto& segment :
         dynamic_cast<const layers::SegmentAttributeLayer&>(*tile_layers.at("IsaSegmentAttribute")).segments()) {
      for (const auto& situation : segment.attributes(0).special_speed_situations()) {
        ++specials;
        EXPECT_FALSE(situation.applies_during().empty());
      }
    }
    const auto& nodes = dynamic_cast<const layers::NodeLayer&>(*tile_layers.at("IsaNode"));
    for (const auto& node : nodes.nodes()) {
      // Unlike line geometry, a node must lie within its own tile, so the limit is one tile's
      // units and no shift is needed.
      EXPECT_LT(node.x(), SampleNetwork::kTileUnits);
      EXPECT_LT(node.y(), SampleNetwork::kTileUnits);
      for (const auto& end : node.connected_segments()) {
        // segment_index points into the segment list of the same node layer, so it is checked
        // against that list's size.
        ASSERT_LT(end.segment_index(), static_cast<std::uint32_t>(nodes.segments_size()));
        // Counting only start ends gives each segment one count, though it can appear at the node
        // on either end. That lets the total be compared with the number of segments in the
        // network.
        starts += end.is_segment_start() ? 1 : 0;
      }
    }
  }
  for (const auto& [quad_key, tile_layers] : decoded.at("rendering")) {
    const auto tile = geo::TileKey::FromQuadKey64(quad_key);
    for (const auto& road : dynamic_cast<const layers::RoadGeometryLayer&>(*tile_layers.at("RoadGeometry")).roads()) {
      ExpectInsideBlock(road.geometry(), tile);
    }
    for (const auto& road : dynamic_cast<const layers::RoadNameLayer&>(*tile_layers.at("RoadName")).roads()) {
      // A road counts once however many names it has.
      named += road.street_names_size() > 0 ? 1 : 0;
    }
  }
  EXPECT_GE(foreign, 1U);
  EXPECT_EQ(specials, 1U);
  EXPECT_EQ(starts, SampleNetwork::ForVersion(SampleCatalog::kSourceVersion).Segments().size());
  EXPECT_EQ(named, starts);
}

TEST(SampleBundleTest, TheNewVersionRenamesARoadChangesASpeedLimitAndAddsASegment) {
  const auto before = SampleNetwork::ForVersion(SampleCatalog::kSourceVersion).Segments();
  const auto after = SampleNetwork::ForVersion(SampleCatalog::kTargetVersion).Segments();
  // The loop below pairs segments by index, so the added segment has to come last. Inserted
  // earlier, it would shift the pairs and upset the counts of 1. This check also keeps after[i] in
  // range.
  ASSERT_EQ(after.size(), before.size() + 1);
  std::size_t renamed = 0;
  std::size_t slower = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    renamed += before[i].road_name != after[i].road_name ? 1 : 0;
    // Counts a changed limit in either direction.
    slower += before[i].speed_limit_kmh != after[i].speed_limit_kmh ? 1 : 0;
  }
  EXPECT_EQ(renamed, 1U);
  EXPECT_EQ(slower, 1U);
}

TEST(SampleBundleTest, TheEastRegionHasItsOwnBundleUnderAnotherAncestorChangedAt180) {
  const auto east = SampleNetwork::EastForVersion(SampleCatalog::kSourceVersion);
  EXPECT_NE(east.BlockRoot(), SampleNetwork::Root());
  // Differing roots could still share a level 10 tile, so that level is compared as well.
  EXPECT_NE(east.BlockRoot().ChangedLevelTo(10), SampleNetwork::Root().ChangedLevelTo(10));
  std::map<std::int64_t, std::string> names;
  for (const std::int64_t version : {SampleCatalog::kSourceVersion, SampleCatalog::kTargetVersion}) {
    SCOPED_TRACE(version);
    // Uses the same region and version as DecodeVersion below, so both sides describe one network.
    const auto written = SampleLayers::Build(SampleCatalog::RegionNetwork(SampleCatalog::kEastRegionId, version));
    const auto decoded = DecodeVersion(version, SampleCatalog::kEastRegionId);
    for (const auto& [group, tiles] : written) {
      for (const auto& [tile, layers_written] : tiles) {
        const auto& layers_read = decoded.at(group).at(tile);
        ASSERT_EQ(layers_read.size(), layers_written.size()) << group << " " << tile;
        for (const auto& [name, message] : layers_written) {
          ASSERT_TRUE(layers_read.at(name)) << name;
          EXPECT_TRUE(MessageDifferencer::Equals(*message, *layers_read.at(name))) << group << " " << name;
        }
        if (group == "rendering") {
          // Joins the text of all the region's tiles, so the name searches below don't depend on
          // which tile carries the road.
          names[version] += layers_read.at("RoadName")->DebugString();
        }
      }
    }
  }
  // The names come from the decoded bundles, so this shows that the rename reached the stored
  // files and not just the network.
  EXPECT_NE(names[SampleCatalog::kSourceVersion].find("Birch Lane"), std::string::npos);
  EXPECT_NE(names[SampleCatalog::kTargetVersion].find("Birch Street"), std::string::npos);
}

}  // namespace
}  // namespace tesk::samplecatalog
