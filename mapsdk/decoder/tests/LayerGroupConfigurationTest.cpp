/*
 * Builds small configurations in memory, hands them to LayerGroupConfiguration and checks the
 * answers to lookups by name, level and bitset index. Layer keys have the form name-level, and
 * ParseLayerName splits them before an index can be tied to a name and a level. Most tests go
 * through Create, which gives null for a bad configuration; some construct the object first and
 * call Init, or query it without Init. Refusals are checked by their exact log text, so a
 * LogCapture has to exist before the call that logs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/decoder/ParsedLayerName.h"
#include "tests/support/LogCapture.h"

namespace quellan::decoder {
namespace {

using tesk::test::LogCapture;
using Keys = std::vector<std::pair<std::string, std::uint32_t>>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Some expected log lines spell this group name out, so a change here has to be made in them too.
constexpr const char* kGroup = "rendering";

// Tests write the deprecated fields too, which older configurations use.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::shared_ptr<configuration::Configuration> MakeConfiguration(const Keys& layers, const Pairs& features = {},
                                                                bool extended = true) {
  // The map's operator[] inserts the group, so even an empty `layers` gives a configuration in
  // which the group is found.
  auto config = std::make_shared<configuration::Configuration>();
  auto& group = (*config->mutable_layer_groups())[kGroup];
  for (const auto& [key, index] : layers) {
    // A key given twice in `layers` overwrites its first entry. A test that needs a duplicate
    // layer therefore has to spell the key in two ways, such as Foo-5 and Foo-05.
    auto& layer = extended ? (*group.mutable_layers_extended())[key] : (*group.mutable_layers())[key];
    layer.set_layer_bitset_index(index);
    // The level stays part of the name: key Road-14 gives layers.Road-14, which lets a test tell
    // which entry a lookup returned.
    layer.set_fully_qualified_message_name("layers." + key);
  }
  for (const auto& [base, attribute] : features) {
    // Nothing checks that the two names exist among `layers`, so a test can build a pair that
    // points at a missing layer.
    auto* feature = extended ? group.add_feature_layers_extended() : group.add_feature_layers();
    feature->set_base_layer(base);
    feature->set_dynamic_attribute_layer(attribute);
  }
  return config;
}

// The level and class prefix belong to the expected line, so a message logged at another severity
// does not match.
std::string ConfigurationWarning(const std::string& text) { return "[WARN] LayerGroupConfiguration - " + text; }

// Only the hyphen right before the final digits splits, so Road-Attr-3 keeps its first hyphen in
// the name. An empty name is the sign of failure.
TEST(ParseLayerNameTest, SplitsAtTheHyphenBeforeTrailingDigits) {
  struct Case {
    std::string key;
    std::string name;
    std::uint32_t level;
  };
  // Foo- has no digits and still parses, as level 0. 4294967295 is the largest level that fits 32
  // bits; the parser accepts it, and the lower limit on tile levels is applied when a
  // configuration is created.
  const Case cases[] = {
      {"Segment-12", "Segment", 12},
      {"Road-Attr-3", "Road-Attr", 3},
      {"Foo-", "Foo", 0},
      {"Foo-05", "Foo", 5},
      {"Foo-4294967295", "Foo", 4294967295u},
      {"Foo12", "", 0},
      {"12", "", 0},
      {"", "", 0},
      {"-7", "", 7 * 0},
      {"Foo-4294967296", "", 0},            // would wrap to level 0
      {"Foo-99999999999999999999", "", 0},  // would wrap past 64 bits
  };
  for (const auto& c : cases) {
    const auto parsed = ParseLayerName(c.key);
    EXPECT_EQ(parsed.name, c.name) << c.key;
    // After a failed parse the level is not compared, so the levels in the rows with an empty name
    // pin nothing.
    if (!c.name.empty()) {
      EXPECT_EQ(parsed.level, c.level) << c.key;
    }
  }
}

TEST(LayerGroupConfigurationTest, FeatureBaseLayerBringsItsAttributeLayerIntoTheMask) {
  auto config = LayerGroupConfiguration::Create(
      kGroup, MakeConfiguration({{"Building-14", 3}, {"BuildingAttribute-14", 9}, {"Road-14", 1}, {"Land-10", 0}},
                                {{"Building-14", "BuildingAttribute-14"}}));
  ASSERT_TRUE(config);
  // The size is one past the highest bit set: index 9 gives 10. Bits 3 and 9 both fit in the first
  // 32-bit word, which becomes 8 + 512 = 520.
  const auto mask = config->GetLayerMask({"Building"}, 14);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->Size(), 10u);
  EXPECT_EQ(mask->Words(), std::vector<std::uint32_t>{(1u << 3) | (1u << 9)});

  // An attribute layer does not bring its base layer.
  const auto attribute = config->GetLayerMask({"BuildingAttribute"}, 14);
  ASSERT_TRUE(attribute);
  EXPECT_EQ(attribute->Words(), std::vector<std::uint32_t>{1u << 9});

  // An empty list of names asks for the whole level, not for nothing. Land-10 stays out because it
  // is on another level, so bit 0 is clear and the word is 2 + 8 + 512 = 522.
  const auto all = config->GetLayerMask({}, 14);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Words(), std::vector<std::uint32_t>{(1u << 1) | (1u << 3) | (1u << 9)});

  EXPECT_TRUE(config->IsFeatureBaseLayer(3));
  EXPECT_FALSE(config->IsFeatureBaseLayer(9));
  EXPECT_TRUE(config->IsAttributeLayer(9));
  // The lookup goes from the attribute layer's index to the base layer's name, and the name comes
  // without its level.
  EXPECT_EQ(config->GetFeatureBaseLayerName(9), "Building");
  // Names are sorted as text and not by index: Road has the lowest index, 1, and still comes last.
  EXPECT_EQ(config->GetLayers(14), (std::vector<std::string>{"Building", "BuildingAttribute", "Road"}));
  EXPECT_EQ(config->GetLevels(), (std::vector<std::uint32_t>{10, 14}));
  ASSERT_TRUE(config->GetLayer(1));
  EXPECT_EQ(config->GetLayer(1)->name, "Road");
  EXPECT_EQ(config->GetLayerConfiguration("Road", 14)->fully_qualified_message_name(), "layers.Road-14");
  // Level 10 exists, but Road is not on it. Name and level have to match together.
  EXPECT_EQ(config->GetLayerConfiguration("Road", 10), nullptr);
}

// A single broken rule is enough for Create to return null, and the log has to say which rule it
// was.
TEST(LayerGroupConfigurationTest, RefusesBadConfigurationsWithTheirLines) {
  struct Case {
    const char* what;
    Keys layers;
    Pairs features;
    std::vector<std::string> lines;
  };
  // Foo-5 and Foo-05 are two map keys but one layer once parsed. An index has to be unique across
  // levels, because lookups such as GetLayer take an index without a level. 4294967295 cannot be a
  // real index, as it is also the value logged for a name that was not found.
  const Case cases[] = {
      {"leading zeros", {{"Foo-5", 1}, {"Foo-05", 2}}, {}, {"Failed to get layers - duplicate layer Foo-5"}},
      {"one index at two levels", {{"A-3", 7}, {"B-4", 7}}, {}, {"Failed to get layers - duplicate bitset index 7"}},
      {"level 32", {{"A-32", 1}}, {}, {"Failed to get layers - invalid tile level 32"}},
      {"invalid index", {{"A-3", 4294967295u}}, {}, {"Failed to get layers - invalid bitset index"}},
      {"index above the bound", {{"A-3", LayerGroupConfiguration::kMaxLayerBitsetIndex + 1}}, {},
       {"Failed to get layers - invalid bitset index"}},
      {"level beyond 32 bits", {{"A-4294967296", 1}}, {}, {"Failed to get layers - failed to parse A-4294967296"}},
      {"no hyphen", {{"A3", 1}}, {}, {"Failed to get layers - failed to parse A3"}},
      {"feature without attribute", {{"A-3", 1}}, {{"A-3", ""}}, {"Failed to parse the attribute layer name "}},
      {"feature levels differ", {{"A-3", 1}, {"B-4", 2}}, {{"A-3", "B-4"}},
       {"The feature base layer A-3 and the attribute layer B-4 have different levels"}},
      {"feature layer missing",
       {{"A-3", 1}},
       {{"A-3", "B-3"}},
       {"The layer bitset index for B-3 is not found", "The layer bitset index for the attribute layer B-3 is not found",
        "Failed to add the feature base layer A-3 with the attribute layer B-3"}},
  };
  for (const auto& c : cases) {
    // A capture per case keeps the lines of one case from satisfying the next.
    LogCapture log;
    EXPECT_EQ(LayerGroupConfiguration::Create(kGroup, MakeConfiguration(c.layers, c.features)), nullptr) << c.what;
    for (const auto& line : c.lines) {
      EXPECT_TRUE(log.Contains(ConfigurationWarning(line))) << c.what << ": " << line;
    }
  }
}

// The bound is inclusive; the refusal cases above cover the index just past it.
TEST(LayerGroupConfigurationTest, LargestAllowedIndexIsAccepted) {
  auto config = LayerGroupConfiguration::Create(
      kGroup, MakeConfiguration({{"A-3", LayerGroupConfiguration::kMaxLayerBitsetIndex}}));
  ASSERT_TRUE(config);
  // The mask grows with the highest index and not with the number of layers: one layer is enough
  // for the full size. The ull suffix makes the sum 64 bits wide, so it cannot wrap.
  EXPECT_EQ(config->GetLayerMask({"A"}, 3)->Size(), LayerGroupConfiguration::kMaxLayerBitsetIndex + 1ull);
}

TEST(LayerGroupConfigurationTest, UnknownNamesInAMaskLogTwoLines) {
  auto config = LayerGroupConfiguration::Create(kGroup, MakeConfiguration({{"A-3", 1}}));
  ASSERT_TRUE(config);
  LogCapture log;
  // An unknown name does not fail the call. It is logged and left out, which leaves a mask of size
  // 0, whereas a missing or invalid level gives no mask at all.
  const auto mask = config->GetLayerMask({"Nope"}, 3);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->Size(), 0u);
  EXPECT_TRUE(log.Contains(ConfigurationWarning("The layer bitset index for Nope-3 is not found")));
  EXPECT_TRUE(log.Contains(ConfigurationWarning("Invalid layer bitset index 4294967295 for Nope-3")));

  EXPECT_FALSE(config->GetLayerMask({"A"}, std::nullopt));
  EXPECT_TRUE(log.Contains(ConfigurationWarning("Cannot get the layer mask, the level is not set")));
  EXPECT_FALSE(config->GetLayerMask({"A"}, 32));
  EXPECT_TRUE(log.Contains(ConfigurationWarning("Cannot get layer mask, invalid level 32")));
}

TEST(LayerGroupConfigurationTest, IsFeatureBaseLayerByNameLogsAtDebug) {
  auto config = LayerGroupConfiguration::Create(kGroup, MakeConfiguration({{"A-3", 1}}));
  ASSERT_TRUE(config);
  LogCapture log;
  EXPECT_FALSE(config->IsFeatureBaseLayer("B", 3));
  // The prefix is written out because this miss is logged at debug level, and ConfigurationWarning
  // would look for a warning.
  EXPECT_TRUE(log.Contains("[DEBUG] LayerGroupConfiguration - IsFeatureBaseLayer invalid layer B-3"));
}

// A protobuf map has no fixed iteration order, so the walk has to sort. Bytes compare as unsigned
// values: upper case comes before lower case, and the key starting with 0xC3 comes after the ASCII
// keys.
TEST(LayerGroupConfigurationTest, IterateLayersWalksKeysInByteOrder) {
  auto config = LayerGroupConfiguration::Create(
      kGroup, MakeConfiguration({{"b-1", 2}, {"B-1", 3}, {"a-2", 1}, {"\xC3\xA9-1", 4}}));
  ASSERT_TRUE(config);
  std::vector<std::string> keys;
  EXPECT_TRUE(config->IterateLayers(
      [&keys](const std::string& key, const configuration::LayerConfiguration&) { keys.push_back(key); }));
  EXPECT_EQ(keys, (std::vector<std::string>{"B-1", "a-2", "b-1", "\xC3\xA9-1"}));
  // An empty callback is refused even though the configuration is initialized.
  EXPECT_FALSE(config->IterateLayers(nullptr));

  LogCapture log;
  LayerGroupConfiguration fresh(kGroup);
  EXPECT_FALSE(fresh.IterateLayers([](const std::string&, const configuration::LayerConfiguration&) {}));
  EXPECT_TRUE(log.Contains(ConfigurationWarning("IterateLayers failed, configuration is not initialized, layer_group_name_=rendering")));
}

TEST(LayerGroupConfigurationTest, ExtendedMapsHideTheDeprecatedOnes) {
  auto config_message = MakeConfiguration({{"A-3", 1}}, {}, true);
  // This fetches the entry that MakeConfiguration already made, so the group ends up with A-3 in
  // the extended map and Old-3 in the deprecated one. Old-3 is valid by itself and would be listed
  // if the two maps were merged.
  auto& group = (*config_message->mutable_layer_groups())[kGroup];
  (*group.mutable_layers())["Old-3"].set_layer_bitset_index(2);
  auto config = LayerGroupConfiguration::Create(kGroup, config_message);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->GetLayers(3), std::vector<std::string>{"A"});

  // With the extended map empty, the deprecated one answers.
  auto deprecated = LayerGroupConfiguration::Create(kGroup, MakeConfiguration({{"Old-3", 2}}, {}, false));
  ASSERT_TRUE(deprecated);
  EXPECT_EQ(deprecated->GetLayers(3), std::vector<std::string>{"Old"});
}

// A second instance filled from the serialized bytes has to rebuild the same indexes, including
// the link from an attribute layer to its base layer.
TEST(LayerGroupConfigurationTest, SerializeThenInitGivesEqualAnswers) {
  auto first = LayerGroupConfiguration::Create(
      kGroup, MakeConfiguration({{"Building-14", 3}, {"BuildingAttribute-14", 9}, {"Road-12", 1}},
                                {{"Building-14", "BuildingAttribute-14"}}));
  ASSERT_TRUE(first);
  const std::string bytes = first->Serialize();
  ASSERT_FALSE(bytes.empty());
  LayerGroupConfiguration second(kGroup);
  ASSERT_TRUE(second.Init(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  EXPECT_EQ(second.GetLevels(), first->GetLevels());
  for (std::uint32_t level : {12u, 14u}) {
    EXPECT_EQ(second.GetLayers(level), first->GetLayers(level));
    // The masks are compared by value. Reading them without a check relies on both levels being
    // valid, which holds for 12 and 14.
    EXPECT_EQ(*second.GetLayerMask({}, level), *first->GetLayerMask({}, level));
  }
  EXPECT_EQ(*second.GetLayerMask({"Building"}, 14), *first->GetLayerMask({"Building"}, 14));
  EXPECT_TRUE(second.IsAttributeLayer(9));
  EXPECT_EQ(second.GetFeatureBaseLayerName(9), "Building");

  LogCapture log;
  LayerGroupConfiguration bad(kGroup);
  // Both bytes have the continuation bit set, so the first protobuf tag runs past the end of the
  // input and parsing fails.
  EXPECT_FALSE(bad.Init(std::vector<std::uint8_t>{0xFF, 0xFF}));
  EXPECT_TRUE(log.Contains(ConfigurationWarning("Failed to parse the configuration")));
  // The explicit type selects the overload that takes a message pointer, and a null pointer is
  // refused.
  EXPECT_FALSE(bad.Init(std::shared_ptr<const configuration::Configuration>()));
}

TEST(LayerGroupConfigurationTest, EmptyGroupAndMissingGroup) {
  auto config_message = std::make_shared<configuration::Configuration>();
  (*config_message->mutable_layer_groups())[kGroup];
  // A group without layers is a valid configuration whose lookups come back empty; only a group
  // that is absent makes Create fail.
  auto empty = LayerGroupConfiguration::Create(kGroup, config_message);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->GetLevels().empty());
  EXPECT_TRUE(empty->GetLayers(5).empty());
  EXPECT_EQ(empty->GetLayerMask({}, 5)->Size(), 0u);
  EXPECT_FALSE(empty->IsFeatureBaseLayer(0));
  EXPECT_FALSE(empty->IsAttributeLayer(0));
  EXPECT_FALSE(empty->VirtualTilingLevel());

  LogCapture log;
  EXPECT_EQ(LayerGroupConfiguration::Create("routing", config_message), nullptr);
  EXPECT_TRUE(log.Contains(ConfigurationWarning("Layer group routing is not found in the configuration")));
}

TEST(LayerGroupConfigurationTest, VirtualTilingAndFeatureLayers) {
  auto message = MakeConfiguration({{"A-3", 1}, {"B-3", 2}}, {{"A-3", "B-3"}});
  // This reference stays tied to `message`, so the test can switch virtual tiling on further down
  // without building a new configuration.
  auto& group = (*message->mutable_layer_groups())[kGroup];
  group.set_virtual_tiling_level(9);
  auto disabled = LayerGroupConfiguration::Create(kGroup, message);
  ASSERT_TRUE(disabled);
  LogCapture log;
  // A level is set, but without the enabled flag it is withheld and a warning is logged.
  EXPECT_FALSE(disabled->VirtualTilingLevel());
  EXPECT_TRUE(log.Contains(
      ConfigurationWarning("VirtualTilingLevel: Virtual tiling is not enabled for layer group, layer_group_name = rendering")));
  ASSERT_EQ(disabled->GetFeatureLayers().size(), 1);
  EXPECT_EQ(disabled->GetFeatureLayers().Get(0).base_layer(), "A-3");

  group.set_virtual_tiling_enabled(true);
  auto enabled = LayerGroupConfiguration::Create(kGroup, message);
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(enabled->IsVirtualTilingEnabled());
  EXPECT_EQ(enabled->VirtualTilingLevel(), 9u);
  // The same pointer comes back: the message is shared and not copied, so a later change through
  // `message` also shows in the configuration.
  EXPECT_EQ(enabled->GetConfiguration(), message);

  // Before Init the getters answer with empty results, so a caller cannot tell this state from an
  // empty group by the result alone.
  LayerGroupConfiguration fresh(kGroup);
  EXPECT_TRUE(fresh.GetFeatureLayers().empty());
  EXPECT_TRUE(log.Contains(ConfigurationWarning("GetFeatureLayers failed, not initialized, layer_group=rendering")));
  EXPECT_TRUE(fresh.Serialize().empty());
  EXPECT_TRUE(fresh.GetLevels().empty());
}

TEST(LayerGroupConfigurationTest, GetLayerBetweenAndPastUsedIndexes) {
  auto config = LayerGroupConfiguration::Create(kGroup, MakeConfiguration({{"A-3", 1}, {"B-3", 4}}));
  ASSERT_TRUE(config);
  LogCapture log;
  EXPECT_EQ(config->GetLayer(2), nullptr);
  // A gap below the highest index, 4, is an ordinary miss and stays silent. This has to be checked
  // before the next call, which goes past the highest index and logs.
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(config->GetLayer(5), nullptr);
  EXPECT_TRUE(log.Contains(ConfigurationWarning("Invalid layer bitset index 5")));
}

}  // namespace
}  // namespace quellan::decoder
