/*
 * Turns a serialized BundlePatchIndex into two lookup tables: the source bundles that each patched
 * bundle needs, and the compressed size of its patch. Parsing happens once, in the constructor,
 * and the outcome is kept as a flag that the bundle lookups test first. The message packs its data
 * as parallel lists with delta-coded roots, which Parse unrolls in one pass. Lookups then use the
 * 64-bit quad key of a bundle as the key.
 */
#include "mapsdk/catalog/PatchIndex.h"

#include <google/protobuf/arena.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

namespace patch = ::com::varnok::platform::schema::quellan::v1::experimental::patch;

constexpr const char* kPatchIndexLogTag = "PatchIndex";

}  // namespace

PatchIndex::PatchIndex(const std::shared_ptr<const Bytes>& blob) {
  valid_ = Parse(blob);
  if (!valid_) {
    // Lookups of an invalid index answer empty; keep nothing half-read.
    sources_.clear();
    sizes_.clear();
  }
}

PatchIndex::~PatchIndex() = default;

// Fills the tables as it goes, so a false return may leave them half filled; the constructor
// clears them. With root deltas 5, 3, 2, counts 1, 0, 2 and sources 0, 4, 0, the result is 5 from
// {5}, 8 from {} and 10 from {4, 10}.
bool PatchIndex::Parse(const std::shared_ptr<const Bytes>& blob) {
  google::protobuf::Arena arena;
  auto* message = google::protobuf::Arena::CreateMessage<patch::BundlePatchIndex>(&arena);
  // ParseFromArray takes its length as an int, so a larger blob is refused before the cast could
  // change its size.
  if (!blob || blob->empty() || blob->size() > static_cast<std::size_t>(INT_MAX) ||
      !message->ParseFromArray(blob->data(), static_cast<int>(blob->size()))) {
    TESK_LOG_WARNING(kPatchIndexLogTag, "Failed to parse BundlePatchIndex message.");
    return false;
  }
  patch_layer_id_ = message->patch_layer_id();

  const auto& roots = message->bundle_roots();
  const auto& counts = message->required_source_bundle_roots_counts();
  const auto& source_roots = message->required_source_bundle_roots();
  const auto& kbytes = message->patch_compressed_kbytes();
  if (roots.size() != counts.size()) {
    TESK_LOG_WARNING(kPatchIndexLogTag,
                     "Incorrect BundlePatchIndex, mismatch of bundle_roots_size and "
                     "required_source_bundle_roots_counts_size, bundle_roots_size=%d, "
                     "required_source_bundle_roots_counts_size=%d",
                     roots.size(), counts.size());
    return false;
  }
  sources_.reserve(static_cast<std::size_t>(roots.size()));
  // Sizes are optional: a list of another length is ignored, the index stays valid and
  // GetPatchCompressedSize answers 0.
  const bool with_sizes = kbytes.size() == roots.size();
  if (with_sizes) {
    sizes_.reserve(static_cast<std::size_t>(roots.size()));
  }
  const auto source_count = static_cast<std::size_t>(source_roots.size());
  std::uint64_t root = 0;
  std::size_t offset = 0;
  for (int i = 0; i < roots.size(); ++i) {
    root += roots.Get(i);
    if (with_sizes) {
      // The message counts in units of 1024 bytes, the table in bytes: 3 is stored as 3072.
      sizes_.emplace_back(root, kbytes.Get(i) * 1024u);
    }
    // The entry is created even when the count is 0, so ContainsPatch finds a bundle that needs no
    // source. A delta of 0 repeats the root and appends to the same list.
    auto& sources = sources_[root];
    const std::size_t count = counts.Get(i);
    // Each position of the source list belongs to one bundle, so a count
    // that reaches past the list is refused before anything is read; the
    // first position out of range is then the list's length.
    if (count > source_count - offset) {
      TESK_LOG_WARNING(kPatchIndexLogTag,
                       "Incorrect BundlePatchIndex, index for required_source_bundle_roots is out of range, "
                       "required_source_bundle_index=%zu, required_source_bundle_roots_size=%zu",
                       source_count, source_count);
      return false;
    }
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint64_t source = source_roots.Get(static_cast<int>(offset + j));
      // A source of 0 means the bundle itself, in its older state, is the source.
      sources.push_back(source == 0 ? root : source);
    }
    offset += count;
  }
  // Root deltas that wrap past 2^64 leave the size table out of order; the
  // size lookup is a binary search, so order it (the first of equal roots
  // stays first).
  const auto root_less = [](const auto& left, const auto& right) { return left.first < right.first; };
  if (!std::is_sorted(sizes_.begin(), sizes_.end(), root_less)) {
    std::stable_sort(sizes_.begin(), sizes_.end(), root_less);
  }
  return true;
}

bool PatchIndex::IsValid() const { return valid_; }

bool PatchIndex::CheckBundle(const char* operation, const geo::TileKey& bundle) const {
  if (valid_ && bundle.IsValid()) {
    return true;
  }
  TESK_LOG_WARNING(kPatchIndexLogTag, "%s: invalid index or bundle, is_valid=%d, bundle=%s", operation, valid_ ? 1 : 0,
                   bundle.ToTileId().c_str());
  return false;
}

// Takes the raw key, so only the index is checked; the overload for a TileKey also refuses an
// invalid key.
bool PatchIndex::ContainsPatch(std::uint64_t bundle_root) const {
  if (!valid_) {
    TESK_LOG_WARNING(kPatchIndexLogTag, "ContainsPatch: invalid index or bundle, is_valid=%d, bundle=%llu", 0,
                     static_cast<unsigned long long>(bundle_root));
    return false;
  }
  return sources_.count(bundle_root) != 0;
}

bool PatchIndex::ContainsPatch(const geo::TileKey& bundle) const {
  if (!CheckBundle("ContainsPatch", bundle)) {
    return false;
  }
  return sources_.count(bundle.ToQuadKey64()) != 0;
}

// An empty answer is ambiguous: invalid input, no patch for the bundle, or a patch without
// sources. ContainsPatch tells these apart.
std::vector<geo::TileKey> PatchIndex::GetRequiredSourceBundles(const geo::TileKey& bundle) const {
  std::vector<geo::TileKey> result;
  if (!CheckBundle("GetRequiredSourceBundles", bundle)) {
    return result;
  }
  const auto it = sources_.find(bundle.ToQuadKey64());
  if (it == sources_.end()) {
    return result;
  }
  result.reserve(it->second.size());
  for (const std::uint64_t source : it->second) {
    result.push_back(geo::TileKey::FromQuadKey64(source));
  }
  return result;
}

std::string PatchIndex::GetPatchLayerId() const { return patch_layer_id_; }

std::uint64_t PatchIndex::GetPatchCompressedSize(const geo::TileKey& bundle) const {
  if (!CheckBundle("GetPatchCompressedSize", bundle)) {
    return 0;
  }
  const std::uint64_t key = bundle.ToQuadKey64();
  const auto it = std::lower_bound(sizes_.begin(), sizes_.end(), key,
                                   [](const auto& entry, std::uint64_t value) { return entry.first < value; });
  // lower_bound may stop at the next larger root, so the key is compared before its size is used.
  return it != sizes_.end() && it->first == key ? it->second : 0;
}

}  // namespace tesk::quellan::datastore
