/*
 * Checks the helpers that sort requested layers into layer groups, join names, report one error
 * per layer and build decode keys. The cases concentrate on order and duplicates, since callers
 * pass plain vectors in which a layer or a group may appear twice. Each test builds its own input
 * and shares no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapsdk/datastore/server/LayerLists.h"
#include "mapsdk/datastore/server/TileExtraction.h"

namespace tesk::quellan::datastore {
namespace {
namespace layer_lists_test {

using Type = ServerLoadRequest::LayerDataType;

TEST(LayerListsTest, DistinctLayerGroupsAreSortedOnce) {
  EXPECT_EQ(DistinctLayerGroups({{"a", "g2"}, {"b", "g1"}, {"c", "g2"}}), (std::vector<std::string>{"g1", "g2"}));
  EXPECT_TRUE(DistinctLayerGroups({}).empty());
}

TEST(LayerListsTest, JoinLayerNames) {
  EXPECT_EQ(JoinLayerNames({"x", "y"}), "x, y");
  EXPECT_EQ(JoinLayerNames({"x"}), "x");
  EXPECT_EQ(JoinLayerNames({}), "");
}

TEST(LayerListsTest, LayersOfLayerGroupKeepPairOrder) {
  const std::vector<RequestedLayer> entries = {{"a", Type::Decoded}, {"b", Type::Encoded}, {"c", Type::Dynamic}};
  // The result follows the pairs, not the entries: c comes before a although a was requested
  // first, and b drops out because its pair names group h.
  const auto layers = LayersOfLayerGroup(entries, {{"c", "g"}, {"b", "h"}, {"a", "g"}}, "g");
  EXPECT_EQ(layers, (std::vector<RequestedLayer>{{"c", Type::Dynamic}, {"a", Type::Decoded}}));
}

TEST(LayerListsTest, LayerRequestedInTwoFormsIsAnsweredInBoth) {
  // The catalog assigns a layer named twice twice; each entry keeps its form.
  const std::vector<RequestedLayer> entries = {{"x", Type::Decoded}, {"x", Type::Encoded}};
  // Matching by name alone would find the Decoded entry for both pairs, so the second pair has to
  // take the second entry.
  const auto layers = LayersOfLayerGroup(entries, {{"x", "g"}, {"x", "g"}}, "g");
  EXPECT_EQ(layers, (std::vector<RequestedLayer>{{"x", Type::Decoded}, {"x", Type::Encoded}}));
}

TEST(LayerListsTest, ErrorReportsCarryTheTemplateAndTheName) {
  std::vector<LayerAnswer> answers;
  // The callback fills a local vector by reference, and the size is asserted straight after the
  // call, so the answers must arrive before it returns.
  ReportLayerErrors(Error::kNotFound, MakeLayerResultTemplate(4, LayerLoadPayload::Source::kOffline),
                    [&answers](LayerAnswer answer) { answers.push_back(std::move(answer)); },
                    {{"a", Type::Decoded}, {"b", Type::Encoded}});
  ASSERT_EQ(answers.size(), 2u);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_FALSE(answers[i].IsSuccessful());
    EXPECT_EQ(answers[i].GetError(), Error::kNotFound);
    EXPECT_EQ(answers[i].GetPayload().catalog_handle, 4u);
    EXPECT_EQ(answers[i].GetPayload().source, LayerLoadPayload::Source::kOffline);
    EXPECT_EQ(answers[i].GetPayload().layer_name, i == 0 ? "a" : "b");
  }
}

TEST(LayerListsTest, DecodeKeysOfDifferentGroupAndLayerSplitsDiffer) {
  TileRequest first;
  first.layer_group = "a::b";
  TileRequest second;
  second.layer_group = "a";
  // Plain joining with "::" would give "a::b::c" on both sides, and two different layers would
  // share one key.
  EXPECT_NE(MakeDecodeKey(1, first, "c"), MakeDecodeKey(1, second, "b::c"));
  EXPECT_EQ(MakeDecodeKey(1, first, "c"), MakeDecodeKey(1, first, "c"));
}

}  // namespace layer_lists_test
}  // namespace
}  // namespace tesk::quellan::datastore
