/*
 * Checks how a layer group's levels are picked from a minimum upwards, and how a size estimate is
 * completed from two reads that have already been answered. The estimate test hands ready-made
 * index and configuration responses straight to CompleteSizeEstimate on a server that is never
 * initialized. Its estimating step is overridden, so the callback's answer shows only the choice
 * between an error and an estimate.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/LayerGroupLevels.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_continuations_test {

TEST(LayerGroupLevelsTest, LevelsFromAMinimumAreSortedAndCutBelowIt) {
  namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
  proto::Configuration configuration;
  auto& layers = *(*configuration.mutable_layer_groups())["g"].mutable_layers_extended();
  // Expected levels are the numbers in the layer names, added out of order as 12, 3, 7. The bitset
  // indexes run in insertion order, so sorting by them would fail.
  layers["C-12"].set_layer_bitset_index(1);
  layers["A-3"].set_layer_bitset_index(2);
  layers["B-7"].set_layer_bitset_index(3);
  const auto group =
      ::quellan::decoder::LayerGroupConfiguration::Create("g", std::make_shared<proto::Configuration>(configuration));
  ASSERT_TRUE(group);
  struct Case {
    std::uint32_t min_level;
    std::vector<std::uint32_t> levels;
  };
  // The minimum is inclusive: 7 keeps level 7, while 8 leaves only 12. The last minimum is the
  // largest 32-bit value; read as signed it would be -1 and let every level through.
  for (const Case& c : {Case{0, {3, 7, 12}}, Case{7, {7, 12}}, Case{8, {12}}, Case{13, {}}, Case{4294967295u, {}}}) {
    EXPECT_EQ(GetLevelsFrom(*group, c.min_level), c.levels) << c.min_level;
  }
}

/// A server whose estimate is a marker naming the indexes it was given.
class MarkerEstimateServer : public DataStoreServerImpl {
 public:
  using DataStoreServerImpl::DataStoreServerImpl;

  // The configuration is ignored, so the test can pass a null one, and the indexes are only
  // counted, so their values may be null too.
  std::vector<LayerGroupSizeEstimate> EstimateLayerGroupSizes(const EstimatedSizeRequest& request,
                                                              const BundleIndexes& indexes,
                                                              const CatalogConfigurationResponse&) override {
    LayerGroupSizeEstimate estimate;
    estimate.layer_group = request.layer_groups.at(0);
    estimate.size = indexes.size();
    return {estimate};
  }
};

using DataStoreServerContinuationsTest = DataStoreServerFixture;

TEST_F(DataStoreServerContinuationsTest, SizeEstimateAnswersTheFirstFailedReadOrTheEstimate) {
  MarkerEstimateServer server(settings_);
  using Indexes = DataStoreServerImpl::BundleIndexesResponse;
  using Configuration = DataStoreServerImpl::CatalogConfigurationResponse;
  const Indexes indexes(DataStoreServerImpl::BundleIndexes{{"a", nullptr}, {"b", nullptr}});
  const Configuration configuration(std::shared_ptr<::quellan::decoder::CatalogConfiguration>{});
  const Configuration failed_configuration(client::ApiError(client::ErrorCode::kNotFound, "missing"));
  struct Case {
    const char* name;
    Indexes indexes;
    Configuration configuration;
    Error error;
  };
  // In the first case both reads fail with different errors, so kCacheIO shows that the index
  // error wins.
  const std::vector<Case> cases = {
      {"index fails first", Indexes(Error::kCacheIO), failed_configuration, Error::kCacheIO},
      {"configuration fails", indexes, failed_configuration, Error::kNotFound},
      {"both answer", indexes, configuration, Error::kNone},
  };
  EstimatedSizeRequest request;
  request.layer_groups = {"g"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Collecting the answers catches a callback that runs twice or not at all. It must run before
    // CompleteSizeEstimate returns, as the count is checked right after.
    std::vector<client::ApiResponse<std::vector<LayerGroupSizeEstimate>, Error>> answers;
    server.CompleteSizeEstimate(c.indexes, c.configuration, request,
                                [&](client::ApiResponse<std::vector<LayerGroupSizeEstimate>, Error> answer) {
                                  answers.push_back(answer);
                                });
    ASSERT_EQ(answers.size(), 1U);
    if (c.error != Error::kNone) {
      EXPECT_EQ(answers[0].GetError(), c.error);
      EXPECT_TRUE(answers[0].GetResult().empty());
    } else {
      ASSERT_TRUE(answers[0].IsSuccessful());
      ASSERT_EQ(answers[0].GetResult().size(), 1U);
      EXPECT_EQ(answers[0].GetResult()[0].layer_group, "g");
      EXPECT_EQ(answers[0].GetResult()[0].size, 2U);
    }
  }
}

}  // namespace server_continuations_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
