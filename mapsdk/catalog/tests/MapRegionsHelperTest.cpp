#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/MapRegionsHelper.h"
#include "tests/support/LogCapture.h"

namespace {
namespace map_regions_test {

using tesk::client::ApiError;
using tesk::client::CancellationContext;
using tesk::client::ErrorCode;
using tesk::quellan::datastore::BundlesIndex;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::LayerGroupSize;
using tesk::quellan::datastore::MapRegionsHelper;
using tesk::quellan::datastore::RegionSize;
using tesk::quellan::datastore::loader::DataStructureType;
using tesk::test::LogCapture;
using Configuration = MapRegionsHelper::Configuration;
using Region = com::varnok::platform::schema::quellan::v1::configuration::Region;
using Ids = std::vector<std::uint64_t>;

constexpr std::uint64_t kVirtualId = (std::uint64_t{1} << 63) | 42;

Region* AddRegion(Configuration& configuration, std::uint64_t id, std::uint64_t parent = 0,
                  std::vector<std::string> views = {}, std::vector<std::string> exceptions = {}) {
  Region* region = configuration.add_regions();
  region->set_id(id);
  region->set_parent_id(parent);
  for (auto& view : views) {
    region->add_political_view_ids(view);
  }
  for (auto& exception : exceptions) {
    region->add_political_view_id_exceptions(exception);
  }
  return region;
}

void AddStatistics(Region& region, std::uint64_t size, std::uint64_t compressed_kbytes) {
  auto* statistics = region.add_layer_group_statistics();
  statistics->set_size(size);
  statistics->set_compressed_kbytes(compressed_kbytes);
}

Ids IdsOf(const Configuration& configuration) {
  Ids ids;
  for (const auto& region : configuration.regions()) {
    ids.push_back(region.id());
  }
  return ids;
}

std::set<std::uint64_t> SizedIds(const MapRegionsHelper::SharedRegionSizes& sizes) {
  std::set<std::uint64_t> ids;
  for (const auto& entry : *sizes) {
    ids.insert(entry.first);
  }
  return ids;
}

TEST(MapRegionsHelperTest, PoliticalViewFilterAndFirstRegionOfAnId) {
  const struct {
    const char* name;
    std::optional<std::string> view;
    std::vector<std::string> views;
    std::vector<std::string> exceptions;
    bool kept;
  } cases[] = {
      {"no view, no lists", std::nullopt, {}, {}, true},
      {"no view, views listed", std::nullopt, {"X"}, {}, false},
      {"no view, only exceptions", std::nullopt, {}, {"X"}, true},
      {"X among views", "X", {"X", "Y"}, {}, true},
      {"X not among views", "X", {"Y"}, {}, false},
      {"X an exception", "X", {}, {"X"}, false},
      {"another exception", "X", {}, {"Z"}, true},
      {"views win over exceptions", "X", {"X"}, {"X"}, true},
      {"names compare exactly", "X", {"x"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration configuration;
    AddRegion(configuration, 1);
    AddRegion(configuration, 7, 0, c.views, c.exceptions);
    AddRegion(configuration, 7, 1);
    AddRegion(configuration, 8);
    MapRegionsHelper::FilterRegions(configuration, c.view);
    // The first region of id 7 decides: kept, or both go.
    EXPECT_EQ(IdsOf(configuration), c.kept ? (Ids{1, 7, 8}) : (Ids{1, 8}));
    if (c.kept) {
      EXPECT_EQ(configuration.regions(1).parent_id(), 0u);
    }
  }
}

TEST(MapRegionsHelperTest, ParseMapRegionsNeedsMapPackages) {
  LogCapture log;
  EXPECT_EQ(MapRegionsHelper::ParseMapRegions({}), nullptr);
  EXPECT_TRUE(log.Contains("[WARN] MapRegionsHelper - ParseMapRegions: invalid configuration data"));
  EXPECT_EQ(MapRegionsHelper::ParseMapRegions({0xff, 0xff, 0xff}), nullptr);

  com::varnok::platform::schema::quellan::v1::configuration::Configuration message;
  AddRegion(*message.mutable_map_packages(), 3);
  message.mutable_map_packages()->add_layer_groups("rendering");
  const std::string bytes = message.SerializeAsString();
  const auto parsed = MapRegionsHelper::ParseMapRegions({bytes.begin(), bytes.end()});
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(IdsOf(*parsed), (Ids{3}));
  EXPECT_EQ(parsed->layer_groups(0), "rendering");
}

TEST(MapRegionsHelperTest, SizesFromStatisticsByLayerGroupPosition) {
  Configuration configuration;
  configuration.add_layer_groups("rendering");
  configuration.add_layer_groups("routing");
  Region* region = AddRegion(configuration, 4);
  AddStatistics(*region, 1000, 3);
  AddStatistics(*region, 500, 1);
  // One more statistics entry than there are layer groups: it names no group
  // and is left out with a warning.
  Region* long_list = AddRegion(configuration, 5);
  AddStatistics(*long_list, 10, 1);
  AddStatistics(*long_list, 20, 1);
  AddStatistics(*long_list, 40, 1);
  // Virtual regions are sized from the bundle indexes, here none.
  AddStatistics(*AddRegion(configuration, kVirtualId), 10, 1);
  LogCapture log;
  const auto sizes = MapRegionsHelper::CalculateSizes(configuration, {}, CancellationContext());
  ASSERT_TRUE(sizes.IsSuccessful());
  const auto& result = *sizes.GetResult();
  EXPECT_EQ(result.at(4), (RegionSize{1500, 4096, {{"rendering", 1000, 3072}, {"routing", 500, 1024}}}));
  EXPECT_EQ(result.at(5), (RegionSize{30, 2048, {{"rendering", 10, 1024}, {"routing", 20, 1024}}}));
  EXPECT_TRUE(log.Contains("[WARN] MapRegionsHelper - CalculateSizes, more layer group statistics than layer groups, "
                           "region_id=5, statistics=3, layer_groups=2"));
  EXPECT_EQ(result.at(kVirtualId), RegionSize{});
  EXPECT_TRUE(log.Contains("[DEBUG] MapRegionsHelper - CalculateSizes, time="));

  // Without layer groups every region is sized from the bundle indexes.
  Configuration without_groups;
  AddStatistics(*AddRegion(without_groups, 4), 1000, 3);
  EXPECT_EQ(MapRegionsHelper::CalculateSizes(without_groups, {}, Ids{4}).GetResult()->at(4), RegionSize{});
}

/// A bundle table of (root, size, compressed kilobytes) rows, roots ascending.
std::shared_ptr<const BundlesIndex> IndexOf(const std::vector<std::array<std::uint64_t, 3>>& rows) {
  auto message = std::make_shared<com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex>();
  for (const auto& [root, size, compressed_kbytes] : rows) {
    message->add_bundle_roots(root);
    message->add_bundle_sizes(size);
    message->add_bundle_compressed_kbytes(compressed_kbytes);
  }
  return std::make_shared<const BundlesIndex>(message);
}

TEST(MapRegionsHelperTest, VirtualRegionsAndConfigurationsWithoutGroupsAreSizedFromBundles) {
  // Tile 5 (level 1) lies in bundles 1 (its ancestor), 5 (itself) and 22 (a
  // child); 6 and 26 are elsewhere. Routing has one bundle, 21, a child of 5.
  const MapRegionsHelper::IndexMap indexes = {
      {"rendering", IndexOf({{1, 1000, 1}, {5, 100, 1}, {6, 77, 1}, {22, 10, 2}, {26, 9, 1}})},
      {"routing", IndexOf({{21, 3, 0}})},
      {"isa", nullptr},
  };
  const RegionSize expected{1113, 4096, {{"isa", 0, 0}, {"rendering", 1110, 4096}, {"routing", 3, 0}}};

  Configuration with_groups;
  with_groups.add_layer_groups("rendering");
  Region* virtual_region = AddRegion(with_groups, kVirtualId);
  virtual_region->add_data_tiles(5);
  AddStatistics(*virtual_region, 1, 1);
  AddStatistics(*AddRegion(with_groups, 4), 60, 0);
  const auto sizes = MapRegionsHelper::CalculateSizes(with_groups, indexes, CancellationContext());
  EXPECT_EQ(sizes.GetResult()->at(kVirtualId), expected);
  EXPECT_EQ(sizes.GetResult()->at(4), (RegionSize{60, 0, {{"rendering", 60, 0}}}));

  Configuration without_groups;
  Region* region = AddRegion(without_groups, 4);
  region->add_data_tiles(5);
  AddStatistics(*region, 60, 0);
  EXPECT_EQ(MapRegionsHelper::CalculateSizes(without_groups, indexes, Ids{4}).GetResult()->at(4), expected);
}

TEST(MapRegionsHelperTest, CalculateSizesWalksAncestorsAndDescendantsOnly) {
  // 1 > 2 > {3 > 5, 4}; 6 and 7 name each other as parent; 8 its own.
  Configuration configuration;
  configuration.add_layer_groups("rendering");
  for (const auto& [id, parent] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 7}, {7, 6}, {8, 8}, {9, 0}}) {
    AddStatistics(*AddRegion(configuration, id, parent), id * 100, 1);
  }
  const struct {
    Ids requested;
    std::set<std::uint64_t> sized;
  } cases[] = {
      {{3}, {1, 2, 3, 5}},
      {{2}, {1, 2, 3, 4, 5}},
      {{6}, {6, 7}},
      {{8}, {8}},
      {{5, 4}, {1, 2, 3, 4, 5}},
      {{77}, {}},
  };
  for (const auto& c : cases) {
    const auto sizes = MapRegionsHelper::CalculateSizes(configuration, {}, c.requested);
    ASSERT_TRUE(sizes.IsSuccessful());
    EXPECT_EQ(SizedIds(sizes.GetResult()), c.sized) << ::testing::PrintToString(c.requested);
    for (const auto id : c.sized) {
      EXPECT_EQ(sizes.GetResult()->at(id).size, id * 100);
    }
  }
}

TEST(MapRegionsHelperTest, CancelledSizingDropsEverything) {
  Configuration configuration;
  AddRegion(configuration, 1);
  CancellationContext context;
  context.CancelOperation();
  LogCapture log;
  const auto sizes = MapRegionsHelper::CalculateSizes(configuration, {}, context);
  ASSERT_FALSE(sizes.IsSuccessful());
  EXPECT_EQ(sizes.GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(log.Contains("[DEBUG] MapRegionsHelper - CalculateSizes, operation cancelled"));
}

TEST(MapRegionsHelperTest, ExtendAppendsInPlaceUnlessTheIdIsTaken) {
  auto configuration = std::make_shared<Configuration>();
  AddRegion(*configuration, 1);
  const auto holder = configuration;
  LogCapture log;
  EXPECT_FALSE(MapRegionsHelper::ExtendMapPackageConfiguration(configuration, 1, {5}));
  EXPECT_TRUE(log.Contains(
      "[DEBUG] MapRegionsHelper - Failed to extend MapPackageConfiguration, duplicate region id, new_region_id=1"));
  EXPECT_EQ(configuration->regions(0).data_tiles_size(), 0);
  EXPECT_TRUE(MapRegionsHelper::ExtendMapPackageConfiguration(configuration, kVirtualId, {22, 5, 21}));
  EXPECT_TRUE(log.Contains("MapPackageConfiguration extended, new_region_id=" + std::to_string(kVirtualId)));
  ASSERT_EQ(holder->regions_size(), 2);
  EXPECT_EQ(holder->regions(1).id(), kVirtualId);
  EXPECT_EQ(Ids(holder->regions(1).data_tiles().begin(), holder->regions(1).data_tiles().end()), (Ids{22, 5, 21}));
  EXPECT_FALSE(MapRegionsHelper::ExtendMapPackageConfiguration(nullptr, 2, {}));
}

MapRegionsHelper::MapRegionsData DataOf(std::vector<std::uint64_t> ids, MapRegionsHelper::RegionSizes sizes) {
  auto configuration = std::make_shared<Configuration>();
  configuration->add_layer_groups("rendering");
  for (const auto id : ids) {
    AddRegion(*configuration, id, ids.front() == id ? 0 : ids.front());
  }
  return {configuration, std::make_shared<const MapRegionsHelper::RegionSizes>(std::move(sizes))};
}

TEST(MapRegionsHelperTest, MergeAddsSizesAndKeepsTheFirstRegionOfAnId) {
  const auto master = DataOf({5, 6}, {{5, {100, 10, {{"rendering", 100, 10}}}}, {6, {1, 1, {}}}});
  const auto linked = DataOf({7, 5}, {{5, {50, 5, {{"rendering", 20, 2}, {"routing", 30, 3}}}}, {7, {2, 2, {}}}});
  const auto merged = MapRegionsHelper::MergeMapRegionsData({master, linked});
  ASSERT_NE(merged.map_package_configuration, nullptr);
  EXPECT_EQ(IdsOf(*merged.map_package_configuration), (Ids{5, 6, 7}));
  // Region 5 comes from the master, without a parent.
  EXPECT_EQ(merged.map_package_configuration->regions(0).parent_id(), 0u);
  EXPECT_EQ(merged.map_package_configuration->layer_groups_size(), 0);
  EXPECT_EQ(merged.region_sizes->at(5), (RegionSize{150, 15, {{"rendering", 120, 12}, {"routing", 30, 3}}}));
  EXPECT_EQ(merged.region_sizes->at(7), (RegionSize{2, 2, {}}));
  // The inputs are left as they were.
  EXPECT_EQ(master.region_sizes->at(5).size, 100u);

  const auto single = MapRegionsHelper::MergeMapRegionsData({master});
  EXPECT_EQ(single.map_package_configuration, master.map_package_configuration);
  EXPECT_EQ(single.region_sizes, master.region_sizes);
  const auto none = MapRegionsHelper::MergeMapRegionsData({});
  EXPECT_EQ(none.map_package_configuration, nullptr);
  EXPECT_EQ(none.region_sizes, nullptr);
}

DataStructureType LoadedData(std::shared_ptr<std::vector<std::uint8_t>> bytes) {
  DataStructureType data;
  data.catalog_vkn = "vkn:catalog";
  data.catalog_version = 12;
  data.catalog_handle = 3;
  data.map_packages_data = DataStructureType::MapPackagesResponse(std::move(bytes), {});
  data.configuration = DataStructureType::ConfigurationResponse(nullptr);
  data.indexes = DataStructureType::IndexesResponse(DataStructureType::IndexMap{});
  return data;
}

std::shared_ptr<std::vector<std::uint8_t>> MapPackagesBytes() {
  com::varnok::platform::schema::quellan::v1::configuration::Configuration message;
  auto& packages = *message.mutable_map_packages();
  packages.add_layer_groups("rendering");
  AddStatistics(*AddRegion(packages, 1), 100, 1);
  AddStatistics(*AddRegion(packages, 2, 1, {"Y"}), 200, 1);
  AddStatistics(*AddRegion(packages, 3, 1), 300, 1);
  const std::string bytes = message.SerializeAsString();
  return std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

TEST(MapRegionsHelperTest, ParseMapRegionsDataFiltersAndSizes) {
  const auto answer = MapRegionsHelper::ParseMapRegionsData(std::string("X"), LoadedData(MapPackagesBytes()));
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(IdsOf(*answer.GetResult().map_package_configuration), (Ids{1, 3}));
  EXPECT_EQ(SizedIds(answer.GetResult().region_sizes), (std::set<std::uint64_t>{1, 3}));
  EXPECT_EQ(answer.GetResult().region_sizes->at(3).size, 300u);
}

TEST(MapRegionsHelperTest, ParseMapRegionsDataReportsTheFirstBadInput) {
  const struct {
    const char* name;
    void (*spoil)(DataStructureType&);
    Error error;
    const char* line;
  } cases[] = {
      {"map packages failed",
       [](DataStructureType& data) {
         data.map_packages_data = DataStructureType::MapPackagesResponse(ApiError(ErrorCode::kNotFound, "x"), {});
         data.configuration = DataStructureType::ConfigurationResponse(ApiError(ErrorCode::kOffline, "y"));
       },
       Error::kNotFound, "ParseMapRegionsData: failed to get map packages data, catalog_handle=3, error=kNotFound"},
      {"configuration failed",
       [](DataStructureType& data) {
         data.configuration = DataStructureType::ConfigurationResponse(ApiError(ErrorCode::kOffline, "y"));
       },
       Error::kOffline, "ParseMapRegionsData: failed to get configuration, catalog_handle=3, error=kOffline"},
      {"indexes failed",
       [](DataStructureType& data) { data.indexes = DataStructureType::IndexesResponse(Error::kIncompleteData); },
       Error::kIncompleteData, "ParseMapRegionsData: failed to get indexes, catalog_handle=3, error=kIncompleteData"},
      {"null bytes",
       [](DataStructureType& data) {
         data.map_packages_data =
             DataStructureType::MapPackagesResponse(std::shared_ptr<std::vector<std::uint8_t>>(), {});
       },
       Error::kInvalidData,
       "ParseMapRegionsData: map packages data is null, catalog_handle=3"},
      {"empty bytes",
       [](DataStructureType& data) {
         data.map_packages_data =
             DataStructureType::MapPackagesResponse(std::make_shared<std::vector<std::uint8_t>>(), {});
       },
       Error::kInvalidData, "ParseMapRegionsData: invalid configuration data, catalog_handle=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataStructureType data = LoadedData(MapPackagesBytes());
    c.spoil(data);
    LogCapture log;
    const auto answer = MapRegionsHelper::ParseMapRegionsData(std::nullopt, data);
    ASSERT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), c.error);
    EXPECT_TRUE(log.Contains(std::string("[WARN] MapRegionsHelper - ") + c.line));
  }
}

}  // namespace map_regions_test
}  // namespace
