/*
 * Checks how requested layers are assigned to layer groups by a pure function over tables.
 * Preferred groups come first, in their order; then the group holding most of the remaining layers
 * is taken repeatedly; what is left is sorted into stems and unresolved names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapsdk/catalog/LayerGroupsResolution.h"

namespace tesk::quellan::datastore {
namespace {
namespace resolution_test {

using Names = std::vector<std::string>;
using Pairs = std::vector<LayerGroupPair>;

TEST(LayerGroupsResolutionTest, PreferredGroupsThenTheLargestGroupThenStems) {
  const LevelLayout level{{"A", {"a", "b"}}, {"B", {"c", "d"}}, {"C", {"c", "d"}}, {"D", {"b", "c", "e"}}};
  struct Case {
    const char* name;
    Names layers;
    Names preferred;
    Pairs pairs;
    Names stems;
    Names unresolved;
  };
  // Case two traced: Z is unknown, A takes both "a", B and C each hold "c" and "d", and B wins by
  // name. "s" is a stem and "x" is left over.
  const Case cases[] = {
      {"empty request", {}, {"A"}, {}, {}, {}},
      {"unknown preferred skipped, tie to the first name",
       {"a", "c", "x", "s", "d", "a"},
       {"Z", "A"},
       {{"a", "A"}, {"a", "A"}, {"c", "B"}, {"d", "B"}},
       {"s"},
       {"x"}},
      {"the first preferred group that holds a layer takes it",
       {"c", "b"},
       {"C", "D", "B"},
       {{"c", "C"}, {"b", "D"}},
       {},
       {}},
      {"greedy picks the group holding most, in turn",
       {"b", "c", "e", "a", "d"},
       {},
       {{"b", "D"}, {"c", "D"}, {"e", "D"}, {"a", "A"}, {"d", "B"}},
       {},
       {}},
      {"nothing held", {"q", "s", "r"}, {}, {}, {"s"}, {"q", "r"}},
  };
  // "a" is listed here too, yet groups win over stems.
  const Names stems{"a", "s", "t"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LayerGroupsResolutionResult result = ResolveLayersToLayerGroups(c.layers, level, stems, c.preferred);
    EXPECT_EQ(result.layer_groups, c.pairs);
    EXPECT_EQ(result.stem_layers, c.stems);
    EXPECT_EQ(result.unresolved_layers, c.unresolved);
  }
}

TEST(LayerGroupsResolutionTest, ExtractKeepsTheOrderOfBothParts) {
  // Listed names move out with their duplicates; the rest stay in place.
  Names names{"d", "a", "x", "b", "y", "a"};
  EXPECT_EQ(ExtractListedNames(names, {"a", "b", "d"}), (Names{"d", "a", "b", "a"}));
  EXPECT_EQ(names, (Names{"x", "y"}));
  EXPECT_EQ(ExtractListedNames(names, {}), Names{});
  EXPECT_EQ(names, (Names{"x", "y"}));
}

}  // namespace resolution_test
}  // namespace
}  // namespace tesk::quellan::datastore
