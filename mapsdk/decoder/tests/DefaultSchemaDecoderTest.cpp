/*
 * Checks how the decoder files a named layer in a tile when no typed slot takes it: feature base
 * and attribute layers share one generic entry, and a name whose decoder was removed is decoded as
 * a dynamic message. The fixture holds one group configuration and one set of descriptors, and the
 * tests build their tiles from them, so what a decode stored or left alone can be read from the
 * tile. The last test swaps decoders and counts which names reach the replacement.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/FeatureBaseLayer.pb.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/decoder/LayerTable.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "mapsdk/decoder/tests/DecoderFixtures.h"
#include "tests/support/LogCapture.h"

namespace quellan::decoder {
namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using tesk::test::LogCapture;
using test::LayerConfig;
using test::Payload;

std::string Warn(const std::string& text) { return "[WARN] DefaultSchemaDecoder - " + text; }

// A tile of group "rendering" ("Building" at 3 with "BuildingAttribute" at 9,
// "Road" at 1) and the catalog's descriptors of the attribute types.
class GenericPathTest : public ::testing::Test {
 protected:
  // A failed ASSERT here also skips the test body, so the tests can use group_ and descriptors_
  // without checking them again.
  void SetUp() override {
    const auto config = test::RenderingConfiguration();
    group_ = LayerGroupConfiguration::Create("rendering", std::make_shared<configuration::Configuration>(config));
    ASSERT_TRUE(group_);
    auto descriptors = std::make_shared<LayerDescriptors>();
    ASSERT_TRUE(descriptors->Init(test::Bytes(config)));
    descriptors_ = descriptors;
  }

  QuellanTile Tile(bool with_descriptors = true) const {
    QuellanTile tile;
    tile.layer_group_configuration = group_;
    if (with_descriptors) {
      tile.layer_descriptors = descriptors_;
    }
    return tile;
  }

  // An attribute layer message of `type`, from the catalog's descriptors.
  Payload Attribute(const std::string& type) const {
    // The type must be one that AttributeFile() defines, since the descriptor found is used
    // directly.
    const auto* descriptor = descriptors_->FindMessageTypeByName("attributes." + type);
    // Decoded messages are compared with this one, and MessageDifferencer needs both to have the
    // same descriptor object, so the source is made from the very descriptors the tile carries.
    std::unique_ptr<Message> message(descriptors_->GetMessageFactory()->GetPrototype(descriptor)->New());
    const auto* reflection = message->GetReflection();
    reflection->AddUInt32(message.get(), descriptor->FindFieldByName("height"), 5);
    // 70000 is above 65535, so this height needs more than two bytes while the 5 before it fits in
    // one.
    reflection->AddUInt32(message.get(), descriptor->FindFieldByName("height"), 70000);
    reflection->AddString(message.get(), descriptor->FindFieldByName("label"), "north");
    return test::WritePayload(std::move(message));
  }

  std::shared_ptr<const LayerGroupConfiguration> group_;
  std::shared_ptr<const LayerDescriptors> descriptors_;
  DefaultSchemaDecoder decoder_;
};

TEST_F(GenericPathTest, AttributeThenFeatureBaseFillTheEntryHalfByHalf) {
  QuellanTile tile = Tile();
  const auto attribute = Attribute("BuildingAttribute");
  const auto attribute_configuration = LayerConfig(9, "attributes.BuildingAttribute");
  ASSERT_TRUE(decoder_.Decode("BuildingAttribute", attribute.data(), attribute.size(), attribute_configuration, tile));
  ASSERT_EQ(tile.generic_layers.size(), 1u);
  // The attribute is filed under its base layer: index 9 is BuildingAttribute-14, which the group
  // pairs with Building-14, and the entry key is that name without the level. The reference is
  // kept across later decodes, so the checks below see the same entry change.
  const GenericLayer& entry = tile.generic_layers.at("Building");
  ASSERT_TRUE(entry.attribute_layer);
  EXPECT_TRUE(MessageDifferencer::Equals(*attribute.source, *entry.attribute_layer));
  EXPECT_EQ(entry.attribute_layer_configuration, attribute_configuration);
  EXPECT_FALSE(entry.feature_layer);
  EXPECT_FALSE(entry.feature_layer_configuration);
  // Decoding an attribute layer does not set the tile's arena; it first appears with the feature
  // base layer.
  EXPECT_FALSE(tile.arena);

  const auto attribute_layer = entry.attribute_layer;
  const auto feature = test::RandomLayerPayload("FeatureBaseLayer", 8);
  const auto feature_configuration = LayerConfig(3);
  ASSERT_TRUE(decoder_.Decode("Building", feature.data(), feature.size(), feature_configuration, tile));
  ASSERT_EQ(tile.generic_layers.size(), 1u);
  ASSERT_TRUE(entry.feature_layer);
  EXPECT_TRUE(MessageDifferencer::Equals(*feature.source, *entry.feature_layer));
  EXPECT_EQ(entry.feature_layer_configuration, feature_configuration);
  // The same pointer as before: filling one half does not touch the other.
  EXPECT_EQ(entry.attribute_layer, attribute_layer);
  ASSERT_TRUE(tile.arena);
  EXPECT_EQ(entry.feature_layer->GetArena(), tile.arena.get());

  // A feature base payload that does not parse leaves the map alone.
  const std::string bad(12, '\xFF');
  // LayerConfig makes a new object here, so storing it despite the failure would show in the
  // pointer comparison below.
  EXPECT_FALSE(decoder_.Decode("Building", bad.data(), static_cast<int>(bad.size()), LayerConfig(3), tile));
  EXPECT_EQ(entry.feature_layer_configuration, feature_configuration);
}

TEST_F(GenericPathTest, AttributeLayerFailuresAndTheirLines) {
  const auto attribute = Attribute("BuildingAttribute");
  const std::string bad(12, '\xFF');
  struct Case {
    const char* what;
    bool with_descriptors;
    const void* data;
    int size;
    const char* message_name;
    const char* line;
  };
  // The first row fails on the descriptors although its data is null too, so their absence is
  // reported whatever the payload. With descriptors, null data is accepted, as the end of the test
  // shows.
  const Case cases[] = {
      {"no descriptors, null data", false, nullptr, 0, "attributes.BuildingAttribute",
       "Attribute layer decoding failed, descriptors missing, name='BuildingAttribute'"},
      {"no descriptors", false, attribute.data(), attribute.size(), "attributes.BuildingAttribute",
       "Attribute layer decoding failed, descriptors missing, name='BuildingAttribute'"},
      {"unknown type", true, attribute.data(), attribute.size(), "attributes.Missing",
       "Attribute layer decoding failed, descriptor not found, name='BuildingAttribute'"},
      {"bad payload", true, bad.data(), static_cast<int>(bad.size()), "attributes.BuildingAttribute",
       "Attribute layer decoding failed, name='BuildingAttribute'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuellanTile tile = Tile(c.with_descriptors);
    LogCapture log;
    EXPECT_FALSE(decoder_.Decode("BuildingAttribute", c.data, c.size, LayerConfig(9, c.message_name), tile));
    EXPECT_TRUE(log.Contains(Warn(c.line)));
    EXPECT_TRUE(tile.generic_layers.empty());
  }

  // With descriptors and no payload: a null layer beside its configuration.
  QuellanTile tile = Tile();
  const auto configuration = LayerConfig(9, "attributes.BuildingAttribute");
  EXPECT_TRUE(decoder_.Decode("BuildingAttribute", nullptr, 0, configuration, tile));
  EXPECT_FALSE(tile.generic_layers.at("Building").attribute_layer);
  EXPECT_EQ(tile.generic_layers.at("Building").attribute_layer_configuration, configuration);
}

TEST_F(GenericPathTest, UnknownLayerIsLoggedWithTheVersions) {
  const auto payload = test::RandomLayerPayload("SegmentLayer", 2);
  QuellanTile tile = Tile();
  {
    LogCapture log;
    EXPECT_FALSE(decoder_.Decode("Foo", payload.data(), payload.size(), LayerConfig(1), tile));
    EXPECT_TRUE(log.Contains(Warn("Unknown layer, name='Foo', schema='v1.97.0', decoder='v2.6.0'")));
  }
  LogCapture quiet;
  // Without a configuration, or without a group in the tile, the layer is refused in silence; the
  // version line above appears when both are there.
  EXPECT_FALSE(decoder_.Decode("Foo", payload.data(), payload.size(), nullptr, tile));
  QuellanTile no_group;
  EXPECT_FALSE(decoder_.Decode("Foo", payload.data(), payload.size(), LayerConfig(1), no_group));
  // Other components may log here, so only lines of this decoder count as a failure.
  for (const auto& line : quiet.Lines()) {
    EXPECT_EQ(line.find("DefaultSchemaDecoder"), std::string::npos) << line;
  }
  EXPECT_FALSE(tile.HasAnyLayer());
}

TEST_F(GenericPathTest, RemovedDecoderFilesADynamicMessageUnderItsOwnName) {
  // An empty list removes nothing, not everything.
  decoder_.RemoveLayerDecoders({});
  EXPECT_TRUE(decoder_.HasLayerDecoder("Segment"));
  decoder_.RemoveLayerDecoder("Segment");
  EXPECT_FALSE(decoder_.HasLayerDecoder("Segment"));
  // SetLayerDecoder replaces a registered decoder and adds none, so it cannot bring a removed name
  // back.
  EXPECT_FALSE(decoder_.SetLayerDecoder("Segment", [](const void*, int, auto, QuellanTile&) { return true; }));
  EXPECT_FALSE(decoder_.HasLayerDecoder("Segment"));

  const auto payload = Attribute("Extra");
  const auto configuration = LayerConfig(1, "attributes.Extra");
  QuellanTile tile = Tile();
  ASSERT_TRUE(decoder_.Decode("Segment", payload.data(), payload.size(), configuration, tile));
  EXPECT_FALSE(tile.segment_configuration);
  // Index 1 is Road-14 in the group and has no pair, so the entry goes under the name passed to
  // Decode.
  const GenericLayer& entry = tile.generic_layers.at("Segment");
  ASSERT_TRUE(entry.attribute_layer);
  EXPECT_EQ(entry.attribute_layer->GetDescriptor()->full_name(), "attributes.Extra");
  EXPECT_TRUE(MessageDifferencer::Equals(*payload.source, *entry.attribute_layer));
  EXPECT_EQ(entry.attribute_layer_configuration, configuration);
  EXPECT_FALSE(entry.feature_layer);

  LogCapture log;
  QuellanTile bare = Tile(false);
  EXPECT_FALSE(decoder_.Decode("Segment", payload.data(), payload.size(), configuration, bare));
  EXPECT_TRUE(log.Contains(Warn("Attribute layer decoding failed, descriptors missing, name='Segment'")));

  // A name never registered takes the same path once removed.
  decoder_.RemoveLayerDecoder("Never");
  QuellanTile never = Tile();
  EXPECT_TRUE(decoder_.Decode("Never", payload.data(), payload.size(), configuration, never));
  EXPECT_TRUE(never.generic_layers.at("Never").attribute_layer);
  // The capture has been running since before this name was removed, so it covers the decode
  // above.
  EXPECT_FALSE(log.Contains("Unknown layer"));

}

TEST_F(GenericPathTest, SetDecoderReplacesRegisteredNamesOnly) {
  int calls = 0;
  auto counting = [&calls](const void*, int, std::shared_ptr<const configuration::LayerConfiguration>, QuellanTile&) {
    ++calls;
    return true;
  };
  decoder_.SetGenericLayerDecoder(counting);
  QuellanTile tile = Tile();
// Decodes once for each table row, with null data that the counting decoder does not read. The
// call count then shows that the replacement reached every one of these names.
#define TESK_DECODE_ROW(member, name, type) EXPECT_TRUE(decoder_.Decode(name, nullptr, 0, LayerConfig(0), tile));
  TESK_LAYER_TABLE(TESK_DECODE_ROW)
#undef TESK_DECODE_ROW
  EXPECT_EQ(calls, 103);
  // The replacement returned true without writing to the tile, so success alone stores nothing.
  EXPECT_FALSE(tile.HasAnyLayer());

  // The generic paths are not registered names.
  EXPECT_TRUE(decoder_.Decode("Building", nullptr, 0, LayerConfig(3), tile));
  // Still 103: Building went through the generic path, which filled its entry instead.
  EXPECT_EQ(calls, 103);
  EXPECT_TRUE(tile.generic_layers.contains("Building"));

  LogCapture log;
  EXPECT_FALSE(decoder_.SetLayerDecoder("Building", counting));
  // The line is logged on the attempt, even though the call is refused.
  EXPECT_TRUE(log.Contains("[INFO] DefaultSchemaDecoder - Setting new layer decoder, layer='Building', "
                           "schema='v1.97.0', decoder='v2.6.0'"));
  EXPECT_FALSE(decoder_.HasLayerDecoder("Building"));
  // A null function is accepted for a registered name; decoding that name then returns false.
  EXPECT_TRUE(decoder_.SetLayerDecoder("Node", nullptr));
  EXPECT_FALSE(decoder_.Decode("Node", nullptr, 0, LayerConfig(0), tile));
}

}  // namespace
}  // namespace quellan::decoder
