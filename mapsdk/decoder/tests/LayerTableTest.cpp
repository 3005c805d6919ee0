#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "mapsdk/decoder/LayerPresenceCheckers.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "mapsdk/decoder/VariantLayerDecoders.h"
#include "mapsdk/decoder/src/LayerMessageHeaders.h"

namespace quellan::decoder {
namespace {

std::shared_ptr<const configuration::LayerConfiguration> Config() {
  return std::make_shared<configuration::LayerConfiguration>();
}

using Checkers = std::map<std::string, LayerPresenceChecker>;
using ConfigurationSlot = std::shared_ptr<const configuration::LayerConfiguration> QuellanTile::*;

// One row of the layer table: the name decodes into its own configuration
// slot, and its checker alone sees it.
template <class T>
void CheckRow(DefaultSchemaDecoder& decoder, const Checkers& checkers, const char* name,
              std::shared_ptr<const T> QuellanTile::*layer_slot, ConfigurationSlot configuration_slot) {
  SCOPED_TRACE(name);
  EXPECT_TRUE(decoder.HasLayerDecoder(name));
  QuellanTile empty_tile;
  EXPECT_TRUE(decoder.Decode(name, nullptr, 0, Config(), empty_tile));
  EXPECT_TRUE(empty_tile.*configuration_slot);
  EXPECT_TRUE(empty_tile.arena);
  int present = 0;
  for (const auto& [key, checker] : checkers) {
    present += checker(empty_tile) ? 1 : 0;
  }
  EXPECT_EQ(present, 1);
  ASSERT_TRUE(checkers.contains(name));
  EXPECT_TRUE(checkers.at(name)(empty_tile));
  EXPECT_FALSE(empty_tile.*layer_slot);
}

TEST(LayerTableTest, EveryRowDecodesIntoItsOwnSlotsAndChecker) {
  DefaultSchemaDecoder decoder;
  const auto checkers = MakeLayerPresenceCheckers();
  EXPECT_EQ(checkers.size(), 103u);
  EXPECT_EQ(MakeLayerPresenceCheckers(), checkers);
  int rows = 0;
#define TESK_CHECK_ROW(member, name, type) \
  ++rows;                                  \
  CheckRow<layers::type>(decoder, checkers, name, &QuellanTile::member, &QuellanTile::member##_configuration);
  TESK_LAYER_TABLE(TESK_CHECK_ROW)
#undef TESK_CHECK_ROW
  EXPECT_EQ(rows, 103);
  for (const char* name : {"Building", "BuildingAttribute", "", "segment", "TrafficPatternLookup"}) {
    EXPECT_FALSE(decoder.HasLayerDecoder(name)) << name;
    EXPECT_FALSE(checkers.contains(name)) << name;
  }
}

TEST(LayerTableTest, VariantTableIsSortedWithTheNamesOfTheSchema) {
  EXPECT_EQ(kVariantLayerDecoders.size(), 130u);
  EXPECT_TRUE(std::is_sorted(kVariantLayerDecoders.begin(), kVariantLayerDecoders.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  std::set<std::string_view> names;
  for (const auto& entry : kVariantLayerDecoders) {
    names.insert(entry.name);
    EXPECT_NE(entry.decoder, nullptr);
  }
  EXPECT_EQ(names.size(), 127u);
  for (const char* name : {"TrafficPatternLookup", "road", "RoadLayer", "", "building"}) {
    EXPECT_EQ(FindVariantLayerDecoder(name), nullptr) << name;
  }
  EXPECT_EQ(FindVariantLayerDecoder("Building"), &DecodeFeatureBaseLayerVariant);
}

}  // namespace
}  // namespace quellan::decoder
