// Layer-group indexes, patch-information records and bundle-patch indexes are
// downloaded. Whatever the bytes, the bundle table, the patch information
// and the patch index build and answer without crashing, and the bundle
// lookup finds only roots that hold the tile.
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "fuzz/support/QuietProtobufTarget.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/PatchIndex.h"
#include "mapsdk/catalog/PatchInfoHolder.h"

namespace {

namespace v1 = ::com::varnok::platform::schema::quellan::v1;
using tesk::geo::TileKey;
using tesk::quellan::datastore::Bundle;
using tesk::quellan::datastore::BundlesIndex;
using tesk::quellan::datastore::PatchIndex;
using tesk::quellan::datastore::PatchInfoHolder;

using tesk::fuzz::Check;
using tesk::fuzz::Quiet;

// Each shift by two bits drops the last quadkey digit, so the loop climbs from the key to its
// parents. Key 27 goes 27, 6, 1, 0: root 6 is found on the way, root 5 is not. A root of 0 never
// matches, because the loop ends before comparing it.
bool IsSelfOrAncestor(std::uint64_t root, std::uint64_t key) {
  for (; key != 0; key >>= 2) {
    if (key == root) {
      return true;
    }
  }
  return false;
}

void LookUp(const BundlesIndex& index, const TileKey& tile) {
  const Bundle found = index.FindBundle(tile);
  // A root id of 0 counts as no bundle found, which is an allowed answer for every tile.
  if (found.root_tile_id == 0) {
    return;
  }
  Check(IsSelfOrAncestor(found.root_tile_id, tile.ToQuadKey64()));
  const auto& bundles = index.GetBundles();
  Check(std::find(bundles.begin(), bundles.end(), found) != bundles.end());
}

void FuzzBundlesIndex(const std::uint8_t* data, int size) {
  auto message = std::make_shared<v1::index::LayerGroupIndex>();
  if (!message->ParseFromArray(data, size)) {
    return;
  }
  const BundlesIndex index(message);
  const auto& bundles = index.GetBundles();
  // The table may hold fewer bundles than the message has sizes, but never more.
  Check(bundles.size() <= static_cast<std::size_t>(message->bundle_sizes_size()));
  Check(std::is_sorted(bundles.begin(), bundles.end(),
                       [](const Bundle& a, const Bundle& b) { return a.root_tile_id < b.root_tile_id; }));
  Check(index.GetMaxLevel() <= 32);
  // Caps the walk at 64 bundles, three lookups each, so a large table cannot stall one input.
  std::size_t budget = 64;
  for (const auto& bundle : bundles) {
    if (budget-- == 0) {
      break;
    }
    const TileKey root = TileKey::FromQuadKey64(bundle.root_tile_id);
    LookUp(index, root);
    // LookUp does not demand this very bundle back: no bundle passes, and so does any listed one
    // whose root holds the tile.
    LookUp(index, root.ChangedLevelBy(3));
    LookUp(index, root.Parent());
  }
  LookUp(index, TileKey(0, 0, 0));
  LookUp(index, TileKey(12345, 54321, 16));
  LookUp(index, TileKey());
}

void FuzzPatchInfo(const std::vector<std::uint8_t>& bytes) {
  const PatchInfoHolder holder(bytes);
  Check(!holder.IsVersionDifferenceSupported(0));
  for (std::uint32_t d : {1u, 2u, 3u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    // Only an invalid holder is bound to a fixed answer, refusal; a valid one may say either.
    Check(holder.IsValid() || !holder.IsVersionDifferenceSupported(d));
  }
}

void FuzzPatchIndex(const std::vector<std::uint8_t>& bytes, const std::uint8_t* data, int size) {
  const PatchIndex index(std::make_shared<const PatchIndex::Bytes>(bytes));
  (void)index.GetPatchLayerId();
  v1::experimental::patch::BundlePatchIndex message;
  if (!message.ParseFromArray(data, size)) {
    // Bytes protobuf rejects must leave the index invalid. The reverse is not required: a message
    // that parses may still give an invalid index, hence the comparison with IsValid() below.
    Check(!index.IsValid());
    return;
  }
  std::uint64_t root = 0;
  const int bundles = std::min(message.bundle_roots_size(), 64);
  for (int i = 0; i < bundles; ++i) {
    // Roots are stored as differences, so 5, 3, 0 stands for 5, 8, 8. The unsigned sum wraps on
    // overflow.
    root += message.bundle_roots(i);
    Check(index.ContainsPatch(root) == index.IsValid());
    const TileKey tile = TileKey::FromQuadKey64(root);
    (void)index.ContainsPatch(tile);
    (void)index.GetRequiredSourceBundles(tile);
    (void)index.GetPatchCompressedSize(tile);
  }
  (void)index.ContainsPatch(TileKey(1, 2, 32));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Quiet();
  // ParseFromArray takes an int length, so a larger size would not survive the cast below.
  if (size > static_cast<size_t>(INT_MAX)) {
    return 0;
  }
  const int length = static_cast<int>(size);
  const std::vector<std::uint8_t> bytes(data, data + size);
  FuzzBundlesIndex(data, length);
  FuzzPatchInfo(bytes);
  FuzzPatchIndex(bytes, data, length);
  return 0;
}
