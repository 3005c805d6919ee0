/*
 * Serializes patch index messages from hand-written lists and checks what an index built over them
 * answers: which bundles have a patch, which source bundles the patch needs and how large it is.
 * PatchIndexBlob makes the bytes, PatchIndex reads them in its constructor, and SourcesOf turns a
 * lookup's tiles back into plain keys for comparing. An index that refuses its bytes stays usable
 * but answers empty and logs a warning, which a LogCapture has to be in place to see.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "mapsdk/catalog/PatchIndex.h"
#include "tests/support/LogCapture.h"

namespace {
namespace patch_index_test {

using tesk::geo::TileKey;
using tesk::quellan::datastore::PatchIndex;
using tesk::test::LogCapture;
using BundlePatchIndex = ::com::varnok::platform::schema::quellan::v1::experimental::patch::BundlePatchIndex;
using U64s = std::vector<std::uint64_t>;

// The lists run in step with the bundles. An entry of counts says how many of the next sources
// belong to the root at the same position, so counts {1, 2} over sources {6, 7, 0} give the first
// root 6 and the second root 7 and 0.
struct PatchIndexFields {
  U64s roots;  // delta-encoded, as stored
  std::vector<std::uint32_t> counts;
  U64s sources;
  U64s kbytes;
  std::string layer = "patch-layer";
};

// Writes the lists as they are, without checking that their lengths agree, so that tests can also
// build the blobs an index must refuse.
std::shared_ptr<const PatchIndex::Bytes> PatchIndexBlob(const PatchIndexFields& fields) {
  BundlePatchIndex index;
  for (auto v : fields.roots) index.add_bundle_roots(v);
  for (auto v : fields.counts) index.add_required_source_bundle_roots_counts(v);
  for (auto v : fields.sources) index.add_required_source_bundle_roots(v);
  for (auto v : fields.kbytes) index.add_patch_compressed_kbytes(v);
  index.set_patch_layer_id(fields.layer);
  index.add_direct_download_bundle_roots(99);  // read by nobody
  const std::string wire = index.SerializeAsString();
  return std::make_shared<const PatchIndex::Bytes>(wire.begin(), wire.end());
}

U64s SourcesOf(const PatchIndex& index, std::uint64_t root) {
  U64s sources;
  for (const auto& tile : index.GetRequiredSourceBundles(TileKey::FromQuadKey64(root))) {
    sources.push_back(tile.ToQuadKey64());
  }
  return sources;
}

TEST(PatchIndex, ReadsBundlesSourcesAndSizes) {
  // The last two members describe the first root in with_patch; roots in without_patch must answer
  // no patch, no sources and size 0.
  struct Case {
    const char* name;
    PatchIndexFields fields;
    U64s with_patch;
    U64s without_patch;
    U64s sources_of_first;
    std::uint64_t size_of_first;
  };
  // Lookups match a root exactly: beside the patched 21, neither its sibling 20 nor its child 85
  // has a patch. Sizes are stored in units of 1024 bytes, so 2 becomes 2048. A source of 0 is
  // replaced by the bundle's own root, here 5. If there are fewer sizes than roots, even the
  // bundle that has an entry answers 0. Deltas {5, 0} name root 5 twice, and the sources of both
  // entries are joined as 6, 7.
  const Case cases[] = {
      {"delta roots", {{5, 16}, {0, 0}, {}, {2, 3}}, {5, 21}, {4, 20, 85}, {}, 2048},
      {"zero source is the root itself", {{5}, {2}, {0, 22}, {1}}, {5}, {22}, {5, 22}, 1024},
      {"field 5 shorter than field 1", {{5, 16}, {1, 1}, {0, 0}, {4}}, {5, 21}, {}, {5}, 0},
      {"sources follow bundle order", {{5, 16}, {1, 2}, {6, 7, 0}, {}}, {5, 21}, {6, 7}, {6}, 0},
      {"repeated root appends", {{5, 0}, {1, 1}, {6, 7}, {}}, {5}, {}, {6, 7}, 0},
  };
  for (const auto& c : cases) {
    const PatchIndex index(PatchIndexBlob(c.fields));
    ASSERT_TRUE(index.IsValid()) << c.name;
    EXPECT_EQ(index.GetPatchLayerId(), "patch-layer");
    for (auto root : c.with_patch) {
      EXPECT_TRUE(index.ContainsPatch(root)) << c.name << " " << root;
      EXPECT_TRUE(index.ContainsPatch(TileKey::FromQuadKey64(root))) << c.name << " " << root;
    }
    for (auto root : c.without_patch) {
      EXPECT_FALSE(index.ContainsPatch(root)) << c.name << " " << root;
      EXPECT_TRUE(index.GetRequiredSourceBundles(TileKey::FromQuadKey64(root)).empty()) << c.name;
      EXPECT_EQ(index.GetPatchCompressedSize(TileKey::FromQuadKey64(root)), 0u) << c.name;
    }
    // The comparison includes order, so the sources must come back in the order in which they were
    // stored.
    EXPECT_EQ(SourcesOf(index, c.with_patch.front()), c.sources_of_first) << c.name;
    EXPECT_EQ(index.GetPatchCompressedSize(TileKey::FromQuadKey64(c.with_patch.front())), c.size_of_first) << c.name;
  }
  // The second bundle of "delta roots" has its own size.
  const PatchIndex index(PatchIndexBlob(cases[0].fields));
  EXPECT_EQ(index.GetPatchCompressedSize(TileKey::FromQuadKey64(21)), 3072u);
  EXPECT_EQ(PatchIndex(PatchIndexBlob(cases[2].fields)).GetPatchCompressedSize(TileKey::FromQuadKey64(21)), 0u);
}

TEST(PatchIndex, RootsAreRunningSumsOfTheDeltas) {
  // The second delta is added to the first root: 5, then 5 + 3 = 8. The delta 3 itself is not a
  // root.
  const PatchIndex index(PatchIndexBlob({{5, 3}, {0, 0}, {}, {}}));
  ASSERT_TRUE(index.IsValid());
  EXPECT_TRUE(index.ContainsPatch(std::uint64_t{5}));
  EXPECT_TRUE(index.ContainsPatch(std::uint64_t{8}));
  EXPECT_FALSE(index.ContainsPatch(std::uint64_t{3}));
}

TEST(PatchIndex, RefusesBadBlobs) {
  struct Case {
    const char* name;
    std::shared_ptr<const PatchIndex::Bytes> blob;
    const char* warning;
  };
  // Null and empty blobs get the same warning as bytes that do not parse. For counts {1, 1} over
  // one source, the first bundle uses index 0 and the second fails at index 1. The huge count is
  // likewise reported at index 2, the first one past its two sources, and not after counting to
  // the end.
  const Case cases[] = {
      {"null", nullptr, "Failed to parse BundlePatchIndex message."},
      {"empty", std::make_shared<const PatchIndex::Bytes>(), "Failed to parse BundlePatchIndex message."},
      {"not a message", std::make_shared<const PatchIndex::Bytes>(PatchIndex::Bytes{0x0A, 0x05}),
       "Failed to parse BundlePatchIndex message."},
      {"counts shorter than roots", PatchIndexBlob({{5, 3}, {1}, {0}, {}}),
       "Incorrect BundlePatchIndex, mismatch of bundle_roots_size and required_source_bundle_roots_counts_size, "
       "bundle_roots_size=2, required_source_bundle_roots_counts_size=1"},
      {"counts reach past the sources", PatchIndexBlob({{5, 3}, {1, 1}, {7}, {}}),
       "Incorrect BundlePatchIndex, index for required_source_bundle_roots is out of range, "
       "required_source_bundle_index=1, required_source_bundle_roots_size=1"},
      {"huge count", PatchIndexBlob({{5}, {0xFFFFFFFFu}, {7, 8}, {}}),
       "Incorrect BundlePatchIndex, index for required_source_bundle_roots is out of range, "
       "required_source_bundle_index=2, required_source_bundle_roots_size=2"},
  };
  for (const auto& c : cases) {
    // The capture must exist before the index, because the constructor is what logs the reason for
    // refusing the blob.
    LogCapture capture;
    const PatchIndex index(c.blob);
    EXPECT_FALSE(index.IsValid()) << c.name;
    EXPECT_TRUE(capture.Contains(std::string("[WARN] PatchIndex - ") + c.warning)) << c.name;
    // Every lookup of an invalid index answers empty, with its own warning.
    EXPECT_FALSE(index.ContainsPatch(std::uint64_t{5})) << c.name;
    EXPECT_TRUE(capture.Contains("ContainsPatch: invalid index or bundle, is_valid=0, bundle=5")) << c.name;
    EXPECT_FALSE(index.ContainsPatch(TileKey::FromQuadKey64(5))) << c.name;
    EXPECT_TRUE(index.GetRequiredSourceBundles(TileKey::FromQuadKey64(5)).empty()) << c.name;
    EXPECT_EQ(index.GetPatchCompressedSize(TileKey::FromQuadKey64(5)), 0u) << c.name;
    EXPECT_TRUE(capture.Contains("GetPatchCompressedSize: invalid index or bundle, is_valid=0, bundle=5")) << c.name;
  }
}

TEST(PatchIndex, InvalidTileKeysGetTheLookupsWarning) {
  const PatchIndex index(PatchIndexBlob({{5}, {0}, {}, {1}}));
  ASSERT_TRUE(index.IsValid());
  // The third argument is the level. Level 32 is out of range, and at level 1 both coordinates run
  // from 0 to 1, so a 2 in either place makes the key invalid.
  const TileKey invalid_keys[] = {TileKey(0, 0, 32), TileKey(2, 0, 1), TileKey(0, 2, 1)};
  for (const auto& key : invalid_keys) {
    LogCapture capture;
    EXPECT_FALSE(index.ContainsPatch(key));
    EXPECT_TRUE(index.GetRequiredSourceBundles(key).empty());
    EXPECT_EQ(index.GetPatchCompressedSize(key), 0u);
    // The index itself is good here, so is_valid=1 in the warning points to the key as the cause,
    // where the refused blobs above give is_valid=0.
    const std::string bundle = "is_valid=1, bundle=" + key.ToTileId();
    EXPECT_TRUE(capture.Contains("[WARN] PatchIndex - ContainsPatch: invalid index or bundle, " + bundle));
    EXPECT_TRUE(capture.Contains("[WARN] PatchIndex - GetRequiredSourceBundles: invalid index or bundle, " + bundle));
    EXPECT_TRUE(capture.Contains("[WARN] PatchIndex - GetPatchCompressedSize: invalid index or bundle, " + bundle));
  }
}

TEST(PatchIndex, ValidLookupsOfUnpatchedBundlesLogNothing) {
  const PatchIndex empty(PatchIndexBlob({{}, {}, {}, {}, "only-layer"}));
  EXPECT_TRUE(empty.IsValid());  // an index without bundles is valid
  EXPECT_EQ(empty.GetPatchLayerId(), "only-layer");
  // The capture starts after construction, so the check for no lines at all covers just the four
  // lookups. An unpatched bundle is an ordinary answer and must not log like an invalid key does.
  LogCapture capture;
  EXPECT_FALSE(empty.ContainsPatch(std::uint64_t{5}));
  EXPECT_FALSE(empty.ContainsPatch(TileKey::FromQuadKey64(5)));
  EXPECT_TRUE(empty.GetRequiredSourceBundles(TileKey::FromQuadKey64(5)).empty());
  EXPECT_EQ(empty.GetPatchCompressedSize(TileKey::FromQuadKey64(5)), 0u);
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace patch_index_test
}  // namespace
