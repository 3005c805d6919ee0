#include "mapsdk/bundles/patch/BundlePatch.h"

#include "mapsdk/bundles/SerializeLengthPrefixed.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

constexpr const char* kBundlePatchLogTag = "BundlePatch";
using ull = unsigned long long;

}  // namespace

BundlePatch::BundlePatch(const std::uint8_t* bytes, std::int32_t size, google::protobuf::Arena* arena,
                         std::uint64_t max_ranges)
    : arena_(arena) {
  valid_ = ParsePatch(bytes, size, max_ranges);
}

bool BundlePatch::ParsePatch(const std::uint8_t* bytes, std::int32_t size, std::uint64_t max_ranges) {
  has_range_lengths_ = false;
  tile_range_start_ids_.clear();
  tile_range_lengths_.clear();
  tile_patch_index_.clear();
  if (bytes == nullptr || size <= 0) {
    return false;
  }
  message_ = google::protobuf::Arena::CreateMessage<Message>(arena_);
  if (!message_->ParseFromArray(bytes, size)) {
    TESK_LOG_ERROR(kBundlePatchLogTag, "Failed to parse BundlePatchData");
    return false;
  }
  // Count every range first, so a huge repeat count is refused before any
  // list grows and no id passes the largest quad key.
  std::uint64_t total = 0;
  std::uint64_t last_start = 0;
  for (const auto& tile : message_->output_tiles()) {
    if (tile.tile_repeat_count() != 0 && tile.patch_repeat_count() != 0) {
      TESK_LOG_WARNING(kBundlePatchLogTag,
                       "ParsePatch is failed, tile patch is invalid, tile_id=%llu, tile_repeat_count=%llu, "
                       "patch_repeat_count=%llu",
                       static_cast<ull>(tile.tile_id()), static_cast<ull>(tile.tile_repeat_count()),
                       static_cast<ull>(tile.patch_repeat_count()));
      return false;
    }
    const std::uint64_t count = tile.patch_repeat_count();
    if (count >= max_ranges || tile.tile_id() > kInvalid - 1 - count || total + count + 1 > max_ranges) {
      TESK_LOG_WARNING(kBundlePatchLogTag,
                       "ParsePatch is failed, too many tile ranges, tile_id=%llu, patch_repeat_count=%llu",
                       static_cast<ull>(tile.tile_id()), static_cast<ull>(count));
      return false;
    }
    // Readers find ranges by binary search, so start ids must not descend.
    if (tile.tile_id() < last_start) {
      TESK_LOG_WARNING(kBundlePatchLogTag,
                       "ParsePatch is failed, tile patches are not sorted, tile_id=%llu, previous_tile_id=%llu",
                       static_cast<ull>(tile.tile_id()), static_cast<ull>(last_start));
      return false;
    }
    last_start = tile.tile_id() + count;
    total += count + 1;
  }
  tile_range_start_ids_.reserve(total);
  tile_range_lengths_.reserve(total);
  for (int i = 0; i < message_->output_tiles_size(); ++i) {
    const auto& tile = message_->output_tiles(i);
    // A repeat count of 2^64 - 1 wraps the length to 0; it still marks the
    // patch as one with lengths, so the patcher sees and refuses it.
    const std::uint64_t length = tile.tile_repeat_count() + 1;
    if (tile.tile_repeat_count() != 0) {
      has_range_lengths_ = true;
    }
    for (std::uint64_t c = 0; c <= tile.patch_repeat_count(); ++c) {
      const std::uint64_t id = tile.tile_id() + c;
      tile_range_start_ids_.push_back(id);
      tile_range_lengths_.push_back(length);
      tile_patch_index_.emplace(id, i);
    }
  }
  return true;
}

bool BundlePatch::HasTileRangeLengths() const { return has_range_lengths_; }

bool BundlePatch::HasPoliticalViews() const {
  return valid_ && message_->has_bundle_data() && !message_->bundle_data().political_views().empty();
}

std::uint64_t BundlePatch::GetTileRangeStartId(std::size_t tile_range_index) const {
  if (!valid_) {
    TESK_LOG_WARNING(kBundlePatchLogTag, "GetTileRangeStartId failed, bundle patch is invalid");
    return kInvalid;
  }
  if (tile_range_index >= tile_range_start_ids_.size()) {
    TESK_LOG_WARNING(kBundlePatchLogTag,
                     "GetTileRangeStartId failed, index is out of range, tile_range_start_ids_size=%zu, "
                     "tile_range_index=%zu",
                     tile_range_start_ids_.size(), tile_range_index);
    return kInvalid;
  }
  return tile_range_start_ids_[tile_range_index];
}

std::uint64_t BundlePatch::GetTileRangeLength(std::size_t tile_range_index) const {
  if (!valid_) {
    TESK_LOG_WARNING(kBundlePatchLogTag, "GetTileRangeLength failed, bundle patch is invalid");
    return kInvalid;
  }
  if (tile_range_index >= tile_range_lengths_.size()) {
    TESK_LOG_WARNING(kBundlePatchLogTag,
                     "GetTileRangeLength failed, index is out of range, tile_range_lengths_size=%zu, "
                     "tile_range_index=%zu",
                     tile_range_lengths_.size(), tile_range_index);
    return kInvalid;
  }
  return tile_range_lengths_[tile_range_index];
}

bool BundlePatch::GetLayerPatches(std::size_t tile_range_index, const LayerPatchesCallback& callback) const {
  if (!valid_) {
    TESK_LOG_WARNING(kBundlePatchLogTag, "GetLayerPatches failed, bundle patch is invalid");
    return false;
  }
  if (tile_range_index >= tile_range_start_ids_.size()) {
    TESK_LOG_WARNING(kBundlePatchLogTag,
                     "GetLayerPatches failed, index is out of range, tile_range_start_ids_size=%zu, "
                     "tile_range_index=%zu",
                     tile_range_start_ids_.size(), tile_range_index);
    return false;
  }
  const std::uint64_t id = tile_range_start_ids_[tile_range_index];
  const auto found = tile_patch_index_.find(id);
  if (found == tile_patch_index_.end()) {
    TESK_LOG_WARNING(kBundlePatchLogTag,
                     "GetLayerPatches failed, can't find tile patch for id, tile_range_index=%zu, tile_id=%llu",
                     tile_range_index, static_cast<ull>(id));
    return false;
  }
  const auto& tile = message_->output_tiles(static_cast<int>(found->second));
  callback(tile.layer_patches(), tile.ignore_source_tile());
  return true;
}

bool BundlePatch::GetPoliticalViews(const PoliticalViewCallback& callback) const {
  if (!valid_) {
    TESK_LOG_WARNING(kBundlePatchLogTag, "GetPoliticalViews failed, bundle patch is invalid");
    return false;
  }
  if (!message_->has_bundle_data()) {
    TESK_LOG_WARNING(kBundlePatchLogTag, "GetPoliticalViews failed, no bundle data section present");
    return false;
  }
  for (const auto& entry : message_->bundle_data().political_views()) {
    callback(entry.political_view_id(), entry.original_local_layer_id(), entry.mapped_local_layer_id());
  }
  return true;
}

std::size_t BundlePatch::SerializeBundleData(std::vector<std::uint8_t>& output, std::size_t offset) const {
  if (!valid_) {
    TESK_LOG_WARNING(kBundlePatchLogTag, "SerializeBundleData failed, bundle patch is invalid");
    return 0;
  }
  return SerializeLengthPrefixed(message_->bundle_data(), output, offset);
}

}  // namespace quellan::decoder
