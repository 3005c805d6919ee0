/*
 * Builds a target bundle front to back: the header, the bundle data section, then one
 * length-prefixed layer set per tile range. Each step gets the offset where it may write and
 * returns the next one, with 0 meaning failure. For each range, the layers named by the patch are
 * merged with those of the source range that covers the same tile, and each layer is copied,
 * replaced, deleted or run through a stack of version patches. One failed layer fails the whole
 * bundle, and the final offset must equal the size the caller gave the buffer.
 */
#include "mapsdk/bundles/patch/BinaryBundlePatcher.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <google/protobuf/io/coded_stream.h>

#include "com/varnok/platform/schema/quellan/v1/Bundle.pb.h"
#include "mapsdk/bundles/BundleHeaderAcessor.h"
#include "mapsdk/bundles/SerializeLengthPrefixed.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

constexpr const char* kBinaryBundlePatcherLogTag = "BinaryBundlePatcher";
constexpr std::uint32_t kMaxLayerIndex = LayerGroupConfiguration::kMaxLayerBitsetIndex;

using com::varnok::platform::schema::quellan::v1::BundleData;

// Spreads the mask over the message: the first eight words go to fields of their own, later ones
// to the extension list. A mask of ten words fills all eight fields and adds two entries. The
// extension is appended to, so the set must not hold a mask already.
void WriteMask(const LayerBitset& mask, com::varnok::platform::schema::quellan::v1::LayerSet& set) {
  const auto& words = mask.Words();
  auto word = [&words](std::size_t i) { return i < words.size() ? words[i] : 0U; };
  if (!words.empty()) {
    set.set_layer_bitset1(word(0));
  }
  if (words.size() > 1) set.set_layer_bitset2(word(1));
  if (words.size() > 2) set.set_layer_bitset3(word(2));
  if (words.size() > 3) set.set_layer_bitset4(word(3));
  if (words.size() > 4) set.set_layer_bitset5(word(4));
  if (words.size() > 5) set.set_layer_bitset6(word(5));
  if (words.size() > 6) set.set_layer_bitset7(word(6));
  if (words.size() > 7) set.set_layer_bitset8(word(7));
  for (std::size_t i = 8; i < words.size(); ++i) {
    set.add_layer_bitset_extension(words[i]);
  }
}

}  // namespace

// The shared pointer is copied into the source bundle rather than moved, because the body still
// reads the same bytes. The layer maps are copied as well, since linking adds entries that the
// caller's maps must not get.
BinaryBundlePatcher::BinaryBundlePatcher(tesk::geo::TileKey bundle_root,
                                         std::shared_ptr<const Bundle::Bytes> source_bytes,
                                         std::shared_ptr<const LayerGroupConfiguration> source_configuration,
                                         const LayerMap& target_to_source, const LayerMap& source_to_target,
                                         const BundlePatch& bundle_patch, std::int32_t source_version_offset,
                                         const AbstractPatchAlgorithm& patch_algorithm)
    : source_version_offset_(source_version_offset),
      source_bundle_(bundle_root, source_bytes, std::move(source_configuration)),
      bundle_patch_(bundle_patch),
      target_to_source_(target_to_source),
      source_to_target_(source_to_target),
      patch_algorithm_(patch_algorithm) {
  if (bundle_patch_.HasPoliticalViews() && source_bytes) {
    LinkPoliticalViews(*source_bytes);
  }
}

// Pairs layers that exist only as political view variants and so may be absent from the given
// maps. Suppose target layer 7 comes from source layer 5. If a view maps 7 to 12 in the target and
// 5 to 9 in the source, then 12 and 9 are the same variant, and the links 12 to 9 and 9 to 12 are
// added.
void BinaryBundlePatcher::LinkPoliticalViews(const Bundle::Bytes& source_bytes) {
  std::map<std::string, std::unordered_map<std::uint32_t, std::uint32_t>> views;
  const std::size_t header_size = BundleHeaderAcessor::HeaderSizeOf(source_bytes);
  if (header_size < source_bytes.size()) {
    // The bundle data section starts right after the header. The stream takes its size as an int,
    // so longer input is capped.
    google::protobuf::io::CodedInputStream input(source_bytes.data() + header_size,
                                                 static_cast<int>(std::min<std::size_t>(
                                                     source_bytes.size() - header_size, INT32_MAX)));
    std::uint32_t size = 0;
    BundleData data;
    if (input.ReadVarint32(&size)) {
      // More data follows this section, so the limit stops the parser at the section's end.
      const auto limit = input.PushLimit(static_cast<int>(std::min<std::uint32_t>(size, INT32_MAX)));
      // A parse can also end because the bytes run out before the stated length. Some of the limit
      // is then left, and the section is not used.
      if (data.ParseFromCodedStream(&input) && input.ConsumedEntireMessage() && input.BytesUntilLimit() == 0) {
        for (const auto& entry : data.political_views()) {
          // If a view lists the same original layer twice, the first mapping stays.
          views[entry.political_view_id()].emplace(entry.original_local_layer_id(), entry.mapped_local_layer_id());
        }
      }
      input.PopLimit(limit);
    }
  }
  if (views.empty()) {
    return;
  }
  // An entry with no counterpart in the source is passed over, not treated as an error. Its layer
  // then has no source through this link, so the patch would have to supply it with REPLACE.
  bundle_patch_.GetPoliticalViews([&](const std::string& view, std::uint32_t original, std::uint32_t mapped) {
    const auto source = target_to_source_.find(original);
    if (source == target_to_source_.end()) {
      return;
    }
    const auto source_view = views.find(view);
    if (source_view == views.end()) {
      return;
    }
    const auto source_mapped = source_view->second.find(source->second);
    if (source_mapped == source_view->second.end()) {
      return;
    }
    // A pair that is already mapped keeps its mapping, as emplace doesn't overwrite.
    target_to_source_.emplace(mapped, source_mapped->second);
    source_to_target_.emplace(source_mapped->second, mapped);
  });
}

// The size of `output` is taken as the target's size, and the buffer is never grown here. Checks
// that need no writing come first; after them the buffer is filled step by step, so a later
// failure leaves it partly written.
bool BinaryBundlePatcher::PatchBundle(google::protobuf::Arena* arena, std::vector<std::uint8_t>& output) {
  if (!bundle_patch_.IsValid()) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag, "PatchBundle failed, bundle patch is invalid");
    return false;
  }
  const std::size_t count = bundle_patch_.GetTileRangeCount();
  if (count == 0) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag, "PatchBundle failed, tile_patch_count=0");
    return false;
  }
  const bool has_lengths = bundle_patch_.HasTileRangeLengths();
  const std::size_t expected = output.size();
  // The header of more ranges than 32 bits can count never fits a buffer.
  const std::size_t header_size =
      count > UINT32_MAX ? SIZE_MAX : BundleHeaderAcessor::HeaderSize(static_cast<std::uint32_t>(count), has_lengths);
  // Equality is refused too, because the bundle data and layer sets still have to follow the
  // header.
  if (header_size >= expected) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                     "PatchBundle failed, bundle header doesn't fit in a raw_data, header_size=%zu, "
                     "expected_data_size=%zu",
                     header_size, expected);
    return false;
  }
  BundleHeaderAcessor header(output, static_cast<std::uint32_t>(count), has_lengths,
                             bundle_patch_.HasPoliticalViews() ? 1 : 0);
  const tesk::geo::TileKey root = source_bundle_.GetBundleRoot();
  const std::string root_id = root.ToTileId();
  // Goes directly behind the header, and the returned offset is where the first layer set starts.
  std::size_t offset = bundle_patch_.SerializeBundleData(output, header_size);
  if (offset == 0) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                     "PatchBundle failed, can't serialize BundleData, source_bundle_root=%s", root_id.c_str());
    return false;
  }
  for (std::size_t r = 0; r < count; ++r) {
    const std::uint64_t start = bundle_patch_.GetTileRangeStartId(r);
    if (start == BundlePatch::kInvalid) {
      TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                       "PatchBundle failed, can't find start id of a target tile range, source_bundle_root=%s, "
                       "target_tile_range_index=%zu",
                       root_id.c_str(), r);
      return false;
    }
    // The patch gives a full tile key, while the header stores the start relative to the bundle
    // root, which is the same root as the source's.
    const tesk::geo::TileKey start_tile = tesk::geo::TileKey::FromQuadKey64(start);
    // The header holds 32-bit sub-keys and lengths: a tile above the root or
    // too far below it, or a longer range, is refused rather than cut short.
    const std::uint64_t sub_key = start_tile.GetSubQuadKey64(start_tile.Level() - root.Level());
    if (start_tile.Level() < root.Level() || sub_key > UINT32_MAX) {
      TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                       "PatchBundle failed, start id of a target tile range is out of range, "
                       "source_bundle_root=%s, target_tile_range_index=%zu, target_start_quad_key=%llu",
                       root_id.c_str(), r, static_cast<unsigned long long>(start));
      return false;
    }
    const auto start_tile_id = static_cast<std::uint32_t>(sub_key);
    header.SetTileRangeStartId(static_cast<std::uint32_t>(r), start_tile_id);
    // The header was laid out with or without lengths to match this flag, so they are written only
    // when it is set.
    if (has_lengths) {
      const std::uint64_t length = bundle_patch_.GetTileRangeLength(r);
      if (length == BundlePatch::kInvalid) {
        TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                         "PatchBundle failed, can't get length of a target tile range, source_bundle_root=%s, "
                         "target_tile_range_index=%zu",
                         root_id.c_str(), r);
        return false;
      }
      // A repeat count of 2^64 - 1 wraps the length to 0.
      if (length == 0 || length > UINT32_MAX) {
        TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                         "PatchBundle failed, length of a target tile range is out of range, "
                         "source_bundle_root=%s, target_tile_range_index=%zu, length=%llu",
                         root_id.c_str(), r, static_cast<unsigned long long>(length));
        return false;
      }
      header.SetTileRangeLength(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(length));
    }
    // Must come before the call below moves the offset on, so that the header points at the first
    // byte of this range's own layer set.
    header.SetTileRangeLayerSetsOffset(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(offset));
    offset = ApplyTilePatch(r, start_tile_id, arena, output, offset);
    if (offset == 0) {
      TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                       "PatchBundle failed, can't apply tile patch, source_bundle_root=%s, "
                       "target_tile_range_index=%zu, target_start_tile_id=%u",
                       root_id.c_str(), r, start_tile_id);
      return false;
    }
  }
  // A shorter result would leave bytes at the end that no step has written, so anything but an
  // exact fit is refused.
  if (offset != expected) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                     "PatchBundle failed, patched bundle size differs from expected, expected_data_size=%zu, "
                     "patched_data_offset=%zu",
                     expected, offset);
    return false;
  }
  return true;
}

// Builds and writes the layer set of one target range. The work happens in a callback that returns
// nothing, so its outcome comes back through `applied` and `next`. If the layer patches fail,
// `next` keeps its 0 and the caller sees a failure.
std::size_t BinaryBundlePatcher::ApplyTilePatch(std::size_t range, std::uint32_t start_tile_id,
                                                google::protobuf::Arena* arena, std::vector<std::uint8_t>& output,
                                                std::size_t offset) {
  bool applied = false;
  std::size_t next = 0;
  const bool found = bundle_patch_.GetLayerPatches(
      range, [&](const BundlePatch::LayerPatches& patches, bool ignore_source_tile) {
        // The message lives on the arena, so it is not deleted here, even when the patches fail.
        auto* layer_set = google::protobuf::Arena::CreateMessage<LayerSet>(arena);
        LayerBitset mask;
        if (!ApplyLayerPatches(patches, ignore_source_tile, start_tile_id, *layer_set, mask)) {
          return;
        }
        applied = true;
        // The mask was sized for the largest target layer, which may have been deleted since. With
        // targets 3 and 40, and 40 deleted, it has 41 places but only bit 3 set.
        mask.Trim();
        WriteMask(mask, *layer_set);
        next = SerializeLengthPrefixed(*layer_set, output, offset);
      });
  if (!found) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                     "ApplyTilePatch failed, can't get layer patches, target_tile_range_index=%zu, "
                     "target_start_tile_id=%u",
                     range, start_tile_id);
    return 0;
  }
  // Logged only when the layers were applied; a failed layer patch has already written its own
  // warning.
  if (applied && next == 0) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                     "ApplyTilePatch failed, can't serialize layer set, target_tile_range_index=%zu, "
                     "target_start_tile_id=%u",
                     range, start_tile_id);
  }
  return next;
}

// Works out the target's layers as the union of those the patch lists and those the source range
// carries over, then handles them in rising order. Payloads have no index of their own: the n-th
// payload belongs to the n-th set bit of the mask, so both must grow together. If the source maps
// to targets 1, 2 and 7, and the patch deletes 2 and replaces 4, the payloads are those of 1, 4
// and 7.
bool BinaryBundlePatcher::ApplyLayerPatches(const BundlePatch::LayerPatches& patches, bool ignore_source_tile,
                                            std::uint32_t start_tile_id, LayerSet& layer_set,
                                            LayerBitset& target_mask) {
  // Layer patches by target index; an index listed twice keeps its first.
  // The set is sized by the largest index, so an unsorted list stays inside.
  std::map<std::uint32_t, int> positions;
  for (int k = 0; k < patches.size(); ++k) {
    const std::uint32_t index = patches[k].target_layer_bitset_index();
    // This also bounds the mask, which is later sized by the largest index.
    if (index > kMaxLayerIndex) {
      TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                       "ApplyLayerPatches failed, target layer index is out of range, target_start_tile_id=%u, "
                       "target_layer_index=%u",
                       start_tile_id, index);
      return false;
    }
    positions.emplace(index, k);
  }
  LayerBitset source_mask;
  TileRangeLookup source_range;
  // When the source tile is ignored, or no range is found for it, the source mask stays empty and
  // the patch alone decides the layers.
  if (!ignore_source_tile) {
    source_range = source_bundle_.FindTileRange(start_tile_id);
    if (source_range.found) {
      source_mask = source_bundle_.GetLayerSetMask(source_range.tile_range_index);
      source_mask.Trim();
    }
  }
  // An ordered set, because payloads must be added by rising layer index and a layer named by both
  // sides may appear only once.
  std::set<std::uint32_t> targets;
  for (const auto& entry : positions) {
    targets.insert(entry.first);
  }
  for (std::uint64_t s = 0; s < source_mask.Size(); ++s) {
    if (!source_mask.Test(s)) {
      continue;
    }
    const auto mapped = source_to_target_.find(static_cast<std::uint32_t>(s));
    // A source layer without a target counterpart is left out, since the target has no place for
    // it.
    if (mapped != source_to_target_.end()) {
      targets.insert(mapped->second);
    }
  }
  if (!targets.empty()) {
    // Indexes count from 0, so a largest layer of 40 needs 41 places. With no targets the mask
    // stays empty and the range gets a layer set without payloads, which counts as success.
    target_mask.Resize(static_cast<std::uint64_t>(*targets.rbegin()) + 1);
  }
  for (const std::uint32_t layer : targets) {
    std::uint32_t source_layer = 0;
    bool source_backed = false;
    if (!ignore_source_tile) {
      const auto mapped = target_to_source_.find(layer);
      // A mapping alone is not enough: this source range must hold the layer too. If target 8 maps
      // to source 3 and bit 3 is not set in this range, layer 8 counts as new.
      if (mapped != target_to_source_.end() && source_mask.Test(mapped->second)) {
        source_backed = true;
        source_layer = mapped->second;
      }
    }
    const auto position = positions.find(layer);
    if (position == positions.end()) {
      // The two maps need not mirror each other. If sources 3 and 5 both map to target 8 but 8
      // maps back to 3, a range with only source 5 brings in layer 8 with nothing to copy.
      if (!source_backed) {
        continue;
      }
      // The source mask lists this layer, so a failed read means a damaged
      // source: the range fails rather than shift payloads to other layers.
      std::string* payload = layer_set.add_layer_payloads();
      // Tells a layer that was never delivered from one that is present but empty. The empty one
      // is valid and keeps its empty payload, because its mask bit will need a payload to match.
      bool read = false;
      source_bundle_.GetLayerPayload(source_range.tile_range_index, source_layer,
                                     [&](const std::uint8_t* data, std::uint32_t size) {
                                       read = true;
                                       if (data != nullptr) {
                                         payload->assign(reinterpret_cast<const char*>(data), size);
                                       }
                                     });
      if (!read) {
        TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                         "ApplyLayerPatches failed, can't read source layer, target_start_tile_id=%u, "
                         "source_tile_range_index=%u, source_layer_index=%u",
                         start_tile_id, source_range.tile_range_index, source_layer);
        return false;
      }
      target_mask.Set(layer, true);
      continue;
    }
    const LayerPatch& patch = patches[position->second];
    const int instruction = patch.instruction();
    if (instruction == LayerPatch::REPLACE) {
      // Needs nothing from the source, so it works for new layers as well as existing ones.
      layer_set.add_layer_payloads(patch.replace());
      target_mask.Set(layer, true);
    } else if (instruction == LayerPatch::DELETE) {
      // Adds neither payload nor mask bit, which keeps the two in step. Deleting a layer the
      // source doesn't have is therefore harmless.
      continue;
    } else if (!source_backed) {
      // PATCH_STACK and unknown instructions need a source layer.
      TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                       "ApplyLayerPatches failed, new target layer should be added using REPLACE "
                       "instruction, target_start_tile_id=%u, target_layer_index=%zu, instruction=%i, "
                       "ignore_source_tile=%s",
                       start_tile_id, static_cast<std::size_t>(layer), instruction,
                       ignore_source_tile ? "true" : "false");
      return false;
    } else if (instruction == LayerPatch::PATCH_STACK) {
      if (!ApplyPatchStack(source_range.tile_range_index, source_layer, patch, layer_set)) {
        TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                         "ApplyLayerPatches failed, can't apply patch stack instruction, "
                         "target_start_tile_id=%u, source_tile_range_index=%u, target_layer_index=%zu",
                         start_tile_id, source_range.tile_range_index, static_cast<std::size_t>(layer));
        return false;
      }
      // Set only once the payload has been added; a failed stack has returned before this.
      target_mask.Set(layer, true);
    }
  }
  return true;
}

// Takes one source layer through the listed version patches in their order, each working on the
// result of the one before. The layer set gets a payload only when the whole chain has succeeded.
bool BinaryBundlePatcher::ApplyPatchStack(std::uint32_t source_range, std::uint32_t source_layer,
                                          const LayerPatch& patch, LayerSet& layer_set) {
  const auto offset = static_cast<std::uint32_t>(source_version_offset_);
  // An empty stack is an error, unlike one whose entries are all skipped below, which passes the
  // source payload on unchanged.
  if (patch.patch_stack().empty()) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                     "ApplyPatchStack failed, empty patch stack, source_tile_range_index=%u, "
                     "source_layer_index=%u, source_version_offset=%u",
                     source_range, source_layer, offset);
    return false;
  }
  bool ok = false;
  const std::uint32_t size = source_bundle_.GetLayerPayload(
      source_range, source_layer, [&](const std::uint8_t* data, std::uint32_t length) {
        if (length == 0) {
          return;
        }
        // A working copy, since the source data is read-only and each step replaces the text.
        std::string current(reinterpret_cast<const char*>(data), length);
        for (const auto& version : patch.patch_stack()) {
          // With a source offset of 3, entries with offsets 2, 1 and 0 are applied, and those with
          // 3 or more are passed over.
          if (version.version_offset() >= offset) {
            continue;
          }
          // The old text is read during the call and replaced only after the result has been
          // returned, so the pointer into it stays valid long enough.
          current = patch_algorithm_.ApplyVersionPatch(
              version.patch(), reinterpret_cast<const std::uint8_t*>(current.data()), current.size());
          // The algorithm reports failure by an empty result, so a version can't turn a layer into
          // an empty one this way.
          if (current.empty()) {
            TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                             "ApplyPatchStack failed, can't apply version patch, source_tile_range_index=%u, "
                             "source_layer_index=%u, source_version_offset_=%u, version_patch_offset=%u",
                             source_range, source_layer, offset, version.version_offset());
            return;
          }
        }
        layer_set.add_layer_payloads(std::move(current));
        ok = true;
      });
  // Covers a layer that is missing as well as one that is empty. A failed version patch has a size
  // above 0, so it passes this check and is reported by `ok`.
  if (size == 0) {
    TESK_LOG_WARNING(kBinaryBundlePatcherLogTag,
                     "ApplyPatchStack failed, no data for layer in a source tile, source_tile_range_index=%u, "
                     "source_layer_index=%u",
                     source_range, source_layer);
    return false;
  }
  return ok;
}

}  // namespace quellan::decoder
