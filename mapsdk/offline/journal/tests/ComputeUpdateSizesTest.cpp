/*
 * Checks ComputeUpdateSizes and AddSizeMargin on small hand-made bundle and patch indexes. The
 * helpers build the inputs, and tables of cases vary the changed bundles, the patches and the
 * layer groups. Expected totals include the margin, while the sizes of single regions do not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/offline/journal/ComputeUpdateSizes.h"

namespace tesk::quellan::datastore {
namespace {
namespace update_sizes_test {

using Ids = std::vector<std::uint64_t>;

// What AddSizeMargin gives for zero bytes, 5 * 1024 * 1024, and so the total when nothing has to
// be downloaded.
constexpr std::uint64_t kMargin = 5242880;
// Bundle roots: tile 5 (level 1) and its child 20 (level 2); tile 6.
constexpr std::uint64_t kRoot5 = 5;
// The children of tile t are 4t to 4t + 3. So tiles 21, 22 and 23 used below lie under 5, tile 25
// lies under 6, and tile 80 lies under 20.
constexpr std::uint64_t kRoot20 = 20;
constexpr std::uint64_t kRoot6 = 6;

struct BundleSpec {
  std::uint64_t root;
  std::uint64_t size;
  std::uint64_t compressed_kbytes;
};

// The message holds three parallel lists, so the three values of a bundle must be added together
// to share one position.
std::shared_ptr<const BundlesIndex> Index(const std::vector<BundleSpec>& bundles) {
  auto message = std::make_shared<BundlesIndex::LayerGroupIndex>();
  for (const BundleSpec& bundle : bundles) {
    message->add_bundle_roots(bundle.root);
    message->add_bundle_sizes(bundle.size);
    message->add_bundle_compressed_kbytes(bundle.compressed_kbytes);
  }
  return std::make_shared<const BundlesIndex>(message);
}

/// A patch index of one root whose patch needs `sources` (0: the root
/// itself), `kbytes` compressed.
std::shared_ptr<const PatchIndex> Patches(std::uint64_t root, const Ids& sources, std::uint64_t kbytes) {
  ::com::varnok::platform::schema::quellan::v1::experimental::patch::BundlePatchIndex index;
  index.add_bundle_roots(root);
  // The sources of all roots form one flat list, and this count tells how many of them belong to
  // the root.
  index.add_required_source_bundle_roots_counts(static_cast<std::uint32_t>(sources.size()));
  for (const auto source : sources) {
    index.add_required_source_bundle_roots(source);
  }
  index.add_patch_compressed_kbytes(kbytes);
  index.set_patch_layer_id("patches");
  const std::string wire = index.SerializeAsString();
  return std::make_shared<const PatchIndex>(std::make_shared<const PatchIndex::Bytes>(wire.begin(), wire.end()));
}

RegionSizeRecord Region(std::uint64_t id, const Ids& tiles, bool banned = false) {
  RegionSizeRecord record;
  record.id = id;
  record.tiles = tiles;
  record.banned = banned;
  return record;
}

// The factor adds one percent before the fixed part: 100,000,000 becomes 101,000,000 + 5,242,880.
// In single precision 16,777,217 is rounded to 16,777,216, and the product to 16,944,988, which
// gives 22,187,868. The largest input stays at the largest value instead of wrapping around.
TEST(UpdateSizesTest, SizeMarginIsSinglePrecision) {
  constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 5242880},
      {100000000, 106242880},
      {16777217, 22187868},  // double arithmetic would give 22,187,869
      {kLargest, kLargest},  // past the largest uint64 after the factor
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(AddSizeMargin(bytes), expected) << bytes;
  }
}

TEST(UpdateSizesTest, DownloadBytesFollowChangesAndPatches) {
  // Bundle 5: 50,000 bytes, 10 KiB compressed; regions 1 and 2 both lie
  // under it, region 3 is banned.
  const BundlesIndexMap indexes{{"g", Index({{kRoot5, 50000, 10}})}};
  const std::vector<RegionSizeRecord> regions{Region(1, {21}), Region(2, {22}), Region(3, {23}, true)};
  struct Case {
    const char* name;
    PatchIndexMap patch_indexes;
    ChangedBundleIds changed;
    // What the region has to download: zero if its bundle has not changed.
    std::uint64_t region_compressed;
    // What the bundle's own entry shows. An unchanged bundle is still listed with its full 10,240
    // bytes, although it adds nothing to the region.
    std::uint64_t listed_compressed;
    std::uint64_t total_compressed;
  };
  // A patch counts just when the root itself is its one source: then 3 KiB (3,072 bytes) replace
  // the full 10 KiB. With a second source or another bundle as the source the full size stays. The
  // total 5,253,222 is 10,240 plus one percent, 10,342.4, plus the margin, with the fraction cut
  // off.
  const Case cases[] = {
      {"changed, no patches", {}, {{"g", {kRoot5}}}, 10240, 10240, 5253222},
      {"unchanged", {}, {{"g", {kRoot6}}}, 0, 10240, kMargin},
      {"no changed list", {}, {}, 0, 10240, kMargin},
      {"changed, patched from itself", {{"g", Patches(kRoot5, {0}, 3)}}, {{"g", {kRoot5}}}, 3072, 3072,
       AddSizeMargin(3072)},
      {"changed, patch needs a second source", {{"g", Patches(kRoot5, {0, kRoot6}, 3)}}, {{"g", {kRoot5}}}, 10240,
       10240, 5253222},
      {"changed, patch from another bundle", {{"g", Patches(kRoot5, {kRoot6}, 3)}}, {{"g", {kRoot5}}}, 10240, 10240,
       5253222},
      {"unchanged with a patch index", {{"g", Patches(kRoot5, {0}, 3)}}, {}, 0, 10240, kMargin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ComputeUpdateSizes({"g"}, {}, indexes, c.patch_indexes, c.changed, regions);
    ASSERT_EQ(result.regions.size(), 2U);  // the banned region is not listed
    for (std::size_t i = 0; i < 2; ++i) {
      const RegionUpdateSize& region = result.regions[i];
      // The results keep the order of the input regions.
      EXPECT_EQ(region.region_id, i + 1);
      EXPECT_EQ(region.size, 50000U);
      EXPECT_EQ(region.compressed_size, c.region_compressed);
      ASSERT_EQ(region.bundles.size(), 1U);
      EXPECT_EQ(region.bundles[0], (BundleSize{50000, c.listed_compressed, geo::TileKey::FromQuadKey64(kRoot5)}));
    }
    // Shared by three regions, counted once.
    EXPECT_EQ(result.total_size, AddSizeMargin(50000));
    // Both regions need the same changed bundle, yet the total holds its 10,240 bytes once.
    EXPECT_EQ(result.total_compressed_size, c.total_compressed);
  }
}

TEST(UpdateSizesTest, LayerGroupsCountSeparately) {
  const BundlesIndexMap indexes{{"g", Index({{kRoot5, 1000, 1}})},
                                {"h", Index({{kRoot5, 2000, 2}, {kRoot6, 4000, 4}})}};
  // Tile 21 reaches bundle 5 and tile 25 reaches bundle 6, so this region needs both bundles of h.
  const std::vector<RegionSizeRecord> regions{Region(1, {21, 25})};
  struct Case {
    const char* name;
    std::vector<std::string> update;
    std::vector<std::string> added;
    PatchIndexMap patch_indexes;
    std::uint64_t size;
    std::uint64_t compressed;
  };
  // In the first case g gives 1,000 and the new group h gives 2,000 + 4,000, though just bundle 6
  // is listed as changed in h. In the last case h still counts 6,000 uncompressed, but its
  // compressed part is the 1 KiB patch for bundle 6 alone, as bundle 5 is unchanged. There g is
  // absent from a patch map that is not empty, which differs from an empty map, where changed
  // bundles count in full.
  const Case cases[] = {
      // One root in two groups counts in each; a new group downloads all.
      {"update g, add h", {"g"}, {"h"}, {}, 7000, 1024 + 2048 + 4096},
      {"a new group the indexes lack adds nothing", {"g"}, {"x"}, {}, 1000, 1024},
      {"patch indexes without g: g adds nothing", {"g", "h"}, {}, {{"h", Patches(kRoot6, {0}, 1)}}, 6000, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChangedBundleIds changed{{"g", {kRoot5}}, {"h", {kRoot6}}};
    const auto result = ComputeUpdateSizes(c.update, c.added, indexes, c.patch_indexes, changed, regions);
    ASSERT_EQ(result.regions.size(), 1U);
    EXPECT_EQ(result.regions[0].size, c.size);
    EXPECT_EQ(result.regions[0].compressed_size, c.compressed);
    EXPECT_EQ(result.total_size, AddSizeMargin(c.size));
    EXPECT_EQ(result.total_compressed_size, AddSizeMargin(c.compressed));
  }
}

TEST(UpdateSizesTest, ABundleReachedTwiceInOneRegionCountsOnce) {
  // Tiles 5 (level 1) and 80 (level 3, under 20): bundle 20 is an ancestor
  // of 80 and a descendant of 5, and the coverage reports it twice.
  const BundlesIndexMap indexes{{"g", Index({{kRoot5, 100, 1}, {kRoot20, 300, 3}})}};
  const std::vector<RegionSizeRecord> regions{Region(1, {kRoot5, 80})};
  // The group is passed as new, so both bundles count without a list of changes.
  const auto result = ComputeUpdateSizes({}, {"g"}, indexes, {}, {}, regions);
  ASSERT_EQ(result.regions.size(), 1U);
  // 100 + 300. Counting bundle 20 twice would give 700, and the compressed size would be 7 KiB
  // instead of 4.
  EXPECT_EQ(result.regions[0].size, 400U);
  EXPECT_EQ(result.regions[0].compressed_size, 4096U);
  ASSERT_EQ(result.regions[0].bundles.size(), 2U);
  EXPECT_EQ(result.total_size, AddSizeMargin(400));
}

TEST(UpdateSizesTest, NothingTouchedGivesTheMarginAlone) {
  const BundlesIndexMap indexes{{"g", Index({{kRoot6, 100, 1}})}};
  // Tile 21 lies under 5, but the index holds just bundle 6, so the change to 6 does not touch
  // region 1. Region 2 has no tiles at all.
  const auto result = ComputeUpdateSizes({"g"}, {}, indexes, {}, {{"g", {kRoot6}}}, {Region(1, {21}), Region(2, {})});
  ASSERT_EQ(result.regions.size(), 2U);
  // A region without tiles still gets an entry, with zero sizes and no bundles.
  EXPECT_EQ(result.regions[1], (RegionUpdateSize{2, 0, 0, {}}));
  EXPECT_EQ(result.total_size, kMargin);
  EXPECT_EQ(result.total_compressed_size, kMargin);
}

}  // namespace update_sizes_test
}  // namespace
}  // namespace tesk::quellan::datastore
