#include "mapsdk/catalog/BundlesIndex.h"

#include <algorithm>
#include <cstddef>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/offline/common/TileKeyLevel.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kBundlesIndexLogTag = "BundlesIndex";

bool RootLess(const Bundle& left, const Bundle& right) { return left.root_tile_id < right.root_tile_id; }

}  // namespace

BundlesIndex::BundlesIndex(const std::shared_ptr<const LayerGroupIndex>& index) {
  if (!index) {
    return;
  }
  const auto& roots = index->bundle_roots();
  const auto& sizes = index->bundle_sizes();
  const auto& compressed = index->bundle_compressed_kbytes();

  // The lists run in parallel; a downloaded index may break that, and no
  // list is ever read past its end.
  std::size_t count = static_cast<std::size_t>(sizes.size());
  count = std::min(count, static_cast<std::size_t>(roots.size()));
  if (!compressed.empty()) {
    count = std::min(count, static_cast<std::size_t>(compressed.size()));
  }
  if (count != static_cast<std::size_t>(sizes.size())) {
    TESK_LOG_WARNING(kBundlesIndexLogTag,
                     "Index lists differ in length, bundle_sizes=%d, bundle_roots=%d, bundle_compressed_kbytes=%d, "
                     "reading %zu bundles",
                     sizes.size(), roots.size(), compressed.size(), count);
  }

  bundles_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int at = static_cast<int>(i);
    Bundle bundle;
    bundle.root_tile_id = roots.Get(at);
    bundle.size = static_cast<std::uint32_t>(sizes.Get(at));
    // Kilobytes to bytes in 32 bits: large values wrap, as stored sizes do.
    bundle.compressed_size = compressed.empty() ? 0u : static_cast<std::uint32_t>(compressed.Get(at)) * 1024u;
    bundles_.push_back(bundle);
  }

  // The lookup is a binary search: roots out of order would make bundles
  // unreachable, and a miss fails the tile load. A stable sort keeps the
  // first of equal roots first.
  if (!std::is_sorted(bundles_.begin(), bundles_.end(), RootLess)) {
    TESK_LOG_WARNING(kBundlesIndexLogTag, "Index roots are not ascending, sorting %zu bundles", bundles_.size());
    std::stable_sort(bundles_.begin(), bundles_.end(), RootLess);
  }
}

BundlesIndex::~BundlesIndex() = default;

Bundle BundlesIndex::FindBundle(const geo::TileKey& tile) const {
  if (bundles_.empty()) {
    return {};
  }
  std::uint64_t key = tile.ToQuadKey64();
  // Deeper levels have larger keys than every shallower one, so the levels
  // below the deepest root are skipped without a search.
  const std::uint64_t last_root = bundles_.back().root_tile_id;
  while (key > last_root) {
    key >>= 2;
  }
  // A parent's key is smaller than its child's, so after a miss the parent
  // can only lie before the place where the child would stand.
  auto end = bundles_.end();
  while (key != 0) {
    const auto it = std::lower_bound(bundles_.begin(), end, key,
                                     [](const Bundle& bundle, std::uint64_t value) { return bundle.root_tile_id < value; });
    if (it != end && it->root_tile_id == key) {
      return *it;
    }
    end = it;
    key >>= 2;
  }
  return {};
}

const std::vector<Bundle>& BundlesIndex::GetBundles() const { return bundles_; }

std::uint32_t BundlesIndex::GetMaxLevel() const {
  return bundles_.empty() ? 0u : TileKeyLevel(bundles_.back().root_tile_id);
}

}  // namespace tesk::quellan::datastore
