#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "mapsdk/offline/journal/SelectRequestedRegions.h"

namespace tesk::quellan::datastore {
namespace {
namespace select_regions_test {

using Ids = std::vector<std::uint64_t>;

struct RegionSpec {
  std::uint64_t id;
  std::uint64_t parent_id;
  Ids previous_ids = {};
};

MapPackageConfigurationMessage Configuration(std::initializer_list<RegionSpec> regions) {
  MapPackageConfigurationMessage configuration;
  for (const RegionSpec& spec : regions) {
    auto* region = configuration.add_regions();
    region->set_id(spec.id);
    region->set_parent_id(spec.parent_id);
    for (const auto previous : spec.previous_ids) {
      region->add_previous_ids(previous);
    }
  }
  return configuration;
}

TEST(SelectRequestedRegionsTest, SelectionsInOrder) {
  // 1 (root) holds 2 and 3; 2 holds 4; 5 (root) holds 6, which holds 8;
  // 7 was 70 in an earlier version.
  const auto configuration = Configuration({{1, 0},
                                            {2, 1},
                                            {3, 1},
                                            {4, 2},
                                            {5, 0},
                                            {6, 5},
                                            {7, 0, {70}},
                                            {8, 6}});
  struct Case {
    const char* name;
    Ids requested;
    Ids excluded;
    Ids expected;
  };
  const Case cases[] = {
      {"children complete their parent, then descendants", {2, 3}, {}, {2, 3, 1, 4}},
      {"an excluded parent still brings its descendants", {2, 3}, {1}, {2, 3, 4}},
      {"an earlier id selects the region by its current id", {70}, {}, {7}},
      {"a parent brings children, then grandchildren", {5}, {}, {5, 6, 8}},
      {"a completed parent completes its own parent", {8}, {}, {8, 6, 5}},
      {"an unknown id selects nothing", {99}, {}, {}},
      {"all roots: the pass stops at parent 0, descendants follow", {1, 5, 7}, {}, {1, 5, 7, 2, 3, 6, 4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectRequestedRegions(configuration, c.requested, c.excluded), c.expected);
  }
}

TEST(SelectRequestedRegionsTest, ParentPassStopsAtTheFirstCompleteIdWithoutRegion) {
  // Orphans 11 and 12 name a parent 10 that is not listed; 21 is the only
  // child of 20. With both complete, 10 comes first and ends the pass.
  const auto configuration = Configuration({{11, 10}, {12, 10}, {20, 0}, {21, 20}, {30, 0}});
  EXPECT_EQ(SelectRequestedRegions(configuration, {11, 12, 21}, {}), (Ids{11, 12, 21}));
  EXPECT_EQ(SelectRequestedRegions(configuration, {21}, {}), (Ids{21, 20}));
}

TEST(SelectRequestedRegionsTest, ParentCountsDoNotWrap) {
  // 65,536 children of which none is requested: a 16-bit count would read
  // 0 and take the parent (and with it every child) as complete.
  MapPackageConfigurationMessage configuration = Configuration({{5, 0}, {9, 0}});
  for (std::uint64_t child = 0; child < 65536; ++child) {
    auto* region = configuration.add_regions();
    region->set_id(1000 + child);
    region->set_parent_id(5);
  }
  EXPECT_EQ(SelectRequestedRegions(configuration, {9}, {}), Ids{9});
}

TEST(SelectRequestedRegionsTest, CyclesAndLongChainsEnd) {
  // 1 and 2 are each other's parent; 3 is its own.
  const auto cycle = Configuration({{1, 2}, {2, 1}, {3, 3}});
  EXPECT_EQ(SelectRequestedRegions(cycle, {1}, {}), (Ids{1, 2}));
  EXPECT_EQ(SelectRequestedRegions(cycle, {3}, {}), Ids{3});

  // A chain of 20,000: the leaf completes every ancestor, the root brings
  // every descendant.
  MapPackageConfigurationMessage chain;
  constexpr std::uint64_t kLength = 20000;
  for (std::uint64_t id = 1; id <= kLength; ++id) {
    auto* region = chain.add_regions();
    region->set_id(id);
    region->set_parent_id(id - 1);
  }
  const Ids up = SelectRequestedRegions(chain, {kLength}, {});
  ASSERT_EQ(up.size(), kLength);
  EXPECT_EQ(up.front(), kLength);
  EXPECT_EQ(up.back(), 1U);
  const Ids down = SelectRequestedRegions(chain, {1}, {});
  ASSERT_EQ(down.size(), kLength);
  EXPECT_EQ(down.back(), kLength);
}

}  // namespace select_regions_test
}  // namespace
}  // namespace tesk::quellan::datastore
