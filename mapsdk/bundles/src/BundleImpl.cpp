/*
 * Answers tile and layer queries from the raw bytes of a bundle. The constructor parses the header
 * once and, if asked to, the political-view mapping that follows it; later queries change no
 * member. A query goes from a sub-key to a tile range by binary search, from the range to the
 * offset of its layer set, and then through a LayerSetReader, which gives the mask first and the
 * payloads after it. ExtractTile joins this with the layer configuration, and the other queries
 * work on bare indices. Word does no bounds check, so header_valid_ must be tested before any
 * column is read.
 */
#include "mapsdk/bundles/src/BundleImpl.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <google/protobuf/io/coded_stream.h>

#include "com/varnok/platform/schema/quellan/v1/Bundle.pb.h"
#include "mapsdk/bundles/src/LayerSetReader.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

using com::varnok::platform::schema::quellan::v1::BundleData;

constexpr const char* kBundleImplLogTag = "Bundle";
// Must stay bit 0: ParseHeader also uses the masked value as the number of length columns, 0 or 1.
constexpr std::uint32_t kLengthsFlag = 1U;
constexpr std::uint32_t kBundleDataFlag = 2U;

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += name;
  }
  return joined;
}

}  // namespace

BundleImpl::BundleImpl(tesk::geo::TileKey bundle_root, std::shared_ptr<const Bundle::Bytes> bytes,
                       std::shared_ptr<const LayerGroupConfiguration> configuration,
                       const std::optional<std::string>& political_view)
    : bundle_root_(bundle_root), bytes_(std::move(bytes)), configuration_(std::move(configuration)) {
  // Has to run first, since ReadPoliticalViews starts at header_size_ and relies on flags_.
  ParseHeader();
  if (header_valid_ && (flags_ & kBundleDataFlag) != 0 && political_view) {
    ReadPoliticalViews(*political_view);
  }
}

// Joins four bytes as a little-endian number, so it works on any host byte order and at any
// alignment. The caller must ensure that offset + 4 lies within the data.
std::uint32_t BundleImpl::Word(std::size_t offset) const {
  const std::uint8_t* p = Data() + offset;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Without a length column a range covers exactly one sub-key.
std::uint32_t BundleImpl::Length(std::uint32_t index) const {
  return (flags_ & kLengthsFlag) != 0 ? Word(lengths_ + 4 * std::size_t{index}) : 1;
}

// Each early return leaves header_valid_ false, although flags_ and tile_range_count_ may already
// be set. They can be relied on only after that flag is checked.
void BundleImpl::ParseHeader() {
  if (!bytes_) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Bundle data not set");
    return;
  }
  const std::size_t size = bytes_->size();
  if (size < 8) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Bundle size < 8 bytes, bundle_root=%s, size=%zu",
                     bundle_root_.ToTileId().c_str(), size);
    return;
  }
  flags_ = Word(0);
  tile_range_count_ = Word(4);
  const std::uint64_t lengths = flags_ & kLengthsFlag;
  // 64-bit arithmetic: a huge count must not wrap to a small header.
  const std::uint64_t header_size = 8 + std::uint64_t{4} * tile_range_count_ * (2 + lengths);
  if (size < header_size) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Bundle data too short, bundle_root=%s, size=%zu, expected at least %llu bytes",
                     bundle_root_.ToTileId().c_str(), size, static_cast<unsigned long long>(header_size));
    return;
  }
  // The cast loses nothing, since header_size is no larger than size here.
  header_size_ = static_cast<std::size_t>(header_size);
  // For three ranges with lengths the columns start at 8, 20 and 32 and the header is 44 bytes.
  // Without lengths, lengths_ and offsets_ are both 20.
  start_ids_ = 8;
  lengths_ = 8 + std::size_t{4} * tile_range_count_;
  offsets_ = lengths_ + std::size_t{4} * tile_range_count_ * static_cast<std::size_t>(lengths);
  header_valid_ = true;
}

// Reads a varint byte count right after the header and then a BundleData message of that size. A
// failure is only logged: the mapping stays empty and the bundle still answers with its original
// layers.
void BundleImpl::ReadPoliticalViews(const std::string& political_view) {
  if (political_view.empty()) {
    return;
  }
  const std::size_t left = Size() - header_size_;
  google::protobuf::io::CodedInputStream input(Data() + header_size_,
                                               static_cast<int>(std::min<std::size_t>(left, INT_MAX)));
  std::uint32_t count = 0;
  BundleData data;
  // CurrentPosition is the number of bytes the varint took. With 10 bytes left and a one-byte
  // varint, count may be at most 9. The INT_MAX test protects the cast to int below.
  if (!input.ReadVarint32(&count) || count > left - static_cast<std::size_t>(input.CurrentPosition()) ||
      count > static_cast<std::uint32_t>(INT_MAX) ||
      !data.ParseFromArray(Data() + header_size_ + input.CurrentPosition(), static_cast<int>(count))) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Failed to parse BundleData, bundle_root=%s", bundle_root_.ToTileId().c_str());
    return;
  }
  for (const auto& entry : data.political_views()) {
    if (entry.political_view_id() == political_view) {
      // emplace keeps the first entry when an original id occurs twice.
      political_view_mapping_.emplace(entry.original_local_layer_id(), entry.mapped_local_layer_id());
    }
  }
}

// Relies on start ids in ascending order. With starts 4 and 10 and lengths 3 and 1, sub-key 6 ends
// with low = 1, so the candidate is range 0, which covers 4 to 6 and matches. Sub-key 8 has the
// same candidate but falls in the gap behind it and is not found.
TileRangeLookup BundleImpl::Lookup(std::uint32_t sub_key) const {
  // Upper bound: the first start id greater than the sub-key.
  std::uint32_t low = 0;
  std::uint32_t high = tile_range_count_;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (StartId(middle) <= sub_key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // No range starts at or before the sub-key, or there are no ranges at all; low - 1 would wrap.
  if (low == 0) {
    return {};
  }
  const std::uint32_t candidate = low - 1;
  // Held in 64 bits so that start plus length cannot wrap for a range near the top of the 32-bit
  // keys.
  const std::uint64_t start = StartId(candidate);
  if (sub_key >= start && sub_key < start + Length(candidate)) {
    return {true, candidate};
  }
  return {};
}

TileRangeLookup BundleImpl::FindTileRange(std::uint32_t sub_key) const {
  // Lookup trusts the header. After a header that was too short, tile_range_count_ is already set
  // and the search could read past the data.
  if (!header_valid_) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Bundle header is invalid");
    return {};
  }
  return Lookup(sub_key);
}

bool BundleImpl::CheckRange(std::uint32_t tile_range_index) const {
  if (!header_valid_) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Bundle header is invalid");
    return false;
  }
  if (tile_range_index >= tile_range_count_) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Index is out of range, tile_range_index=%u", tile_range_index);
    return false;
  }
  const std::uint32_t offset = LayerSetOffset(tile_range_index);
  // Checks only that the layer set begins inside the bundle. Reading beyond its first byte is left
  // to LayerSetReader, which is given the total size.
  if (offset >= Size()) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Offset is out of range, range_layer_sets_offset=%u, raw_bundle_size=%zu",
                     offset, Size());
    return false;
  }
  return true;
}

// Failure is answered with a default mask, so a caller that must tell it from a real empty mask
// has only the log.
LayerBitset BundleImpl::GetLayerSetMask(std::uint32_t tile_range_index) const {
  if (!CheckRange(tile_range_index)) {
    return {};
  }
  LayerSetReader reader(Data(), Size(), LayerSetOffset(tile_range_index));
  LayerBitset mask;
  if (!reader.ReadMask(mask)) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Failed to process layer set, tile_range_index=%u", tile_range_index);
    return {};
  }
  return mask;
}

// Returns the payload size, or 0 on failure, in which case the callback is not called.
std::uint32_t BundleImpl::GetLayerPayload(std::uint32_t tile_range_index, std::uint32_t layer_bitset_index,
                                          const Bundle::PayloadCallback& callback) const {
  if (!CheckRange(tile_range_index)) {
    return 0;
  }
  LayerSetReader reader(Data(), Size(), LayerSetOffset(tile_range_index));
  LayerBitset mask;
  if (!reader.ReadMask(mask)) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Failed to process layer set, tile_range_index=%u", tile_range_index);
    return 0;
  }
  // Also needed by the loop below: only if this bit is set does its last turn load the wanted
  // payload. Otherwise data would still hold that of an earlier layer.
  if (!mask.Test(layer_bitset_index)) {
    TESK_LOG_WARNING(kBundleImplLogTag,
                     "Layer is not present for current tile range, tile_range_index=%u, layer_set_index=%u, "
                     "layers_mask.size()=%zu",
                     tile_range_index, layer_bitset_index, static_cast<std::size_t>(mask.Size()));
    return 0;
  }
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  // Payloads have no index of their own; they follow one another in the order of the set mask
  // bits. With bits 0, 2 and 5 set, index 5 takes three NextPayload calls, each overwriting the
  // result of the one before.
  for (std::uint32_t i = 0; i <= layer_bitset_index; ++i) {
    if (mask.Test(i) && !reader.NextPayload(data, size)) {
      TESK_LOG_WARNING(kBundleImplLogTag, "Failed to skip/get a layer payload, layer_bitset_index=%u", i);
      return 0;
    }
  }
  // A caller that needs only the size may pass an empty callback.
  if (callback) {
    callback(data, size);
  }
  return size;
}

// Gives the callback null data and size 0 for each requested layer, or for all layers of the level
// if no names are given. An unknown layer is reported too, with a null configuration.
void BundleImpl::ReportAbsentLayers(const std::vector<std::string>& layer_names, std::uint32_t level,
                                    const Bundle::LayerCallback& callback) const {
  const std::vector<std::string> names = layer_names.empty() ? configuration_->GetLayers(level) : layer_names;
  for (const auto& name : names) {
    auto layer_configuration = configuration_->GetLayerConfiguration(name, level);
    if (!layer_configuration) {
      TESK_LOG_WARNING(kBundleImplLogTag, "IterateLayers issue, unknown layer, layer_name=%s, level=%u", name.c_str(),
                       level);
    }
    callback(name, std::move(layer_configuration), nullptr, 0);
  }
}

// Moves requested bits from original layers to their political-view variants and returns, for each
// variant index, the original layer, so that its name can be reported. For a mapping 3 to 12 with
// both bits present, bit 3 is cleared, bit 12 is set and the result holds 12 with layer 3. If the
// bundle lacks the variant, the original stays requested.
BundleImpl::RemappedLayers BundleImpl::RemapForPoliticalView(LayerBitset& requested,
                                                            const LayerBitset& available) const {
  RemappedLayers remapped;
  for (const auto& [original, mapped] : political_view_mapping_) {
    if (!requested.Test(original)) {
      continue;
    }
    if (!available.Test(mapped)) {
      TESK_LOG_WARNING(kBundleImplLogTag,
                       "Mapped bitset index is not present in available layers mask, mapped_bitset_index=%u, "
                       "available_layers_mask.size()=%zu",
                       mapped, static_cast<std::size_t>(available.Size()));
      continue;
    }
    if (mapped >= requested.Size()) {
      // Must come before Set, as the variant index can lie beyond the mask. The sum is 64-bit so
      // that the largest index does not wrap to 0.
      requested.Resize(std::uint64_t{mapped} + 1);
    }
    requested.Set(original, false);
    requested.Set(mapped, true);
    remapped.emplace(mapped, configuration_->GetLayer(original));
  }
  return remapped;
}

// True does not mean that data was delivered: an absent tile and an empty requested mask also
// answer true. On false, callbacks for lower layer indices may already have been made.
bool BundleImpl::ExtractTile(const tesk::geo::TileKey& tile, const std::vector<std::string>& layer_names,
                             const Bundle::LayerCallback& callback) const {
  if (!header_valid_) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Bundle header is invalid, tile_key=%s, bundle_root=%s",
                     tile.ToTileId().c_str(), bundle_root_.ToTileId().c_str());
    return false;
  }
  if (!configuration_) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Layer group configuration not set, tile_key=%s, bundle_root=%s",
                     tile.ToTileId().c_str(), bundle_root_.ToTileId().c_str());
    return false;
  }
  if (!callback) {
    return false;
  }
  const std::uint32_t level = static_cast<std::uint32_t>(tile.Level());
  const std::int32_t depth = tile.Level() - bundle_root_.Level();
  // A tile above the bundle root has a negative depth and counts as not found, without computing a
  // sub-key.
  const TileRangeLookup range =
      depth < 0 ? TileRangeLookup{} : Lookup(static_cast<std::uint32_t>(tile.GetSubQuadKey64(depth)));
  if (!range.found) {
    TESK_LOG_DEBUG(kBundleImplLogTag, "Tile not found, tile_key=%s, bundle_root=%s", tile.ToTileId().c_str(),
                   bundle_root_.ToTileId().c_str());
    ReportAbsentLayers(layer_names, level, callback);
    return true;
  }

  const std::uint32_t offset = LayerSetOffset(range.tile_range_index);
  LayerBitset available;
  // Optional because the reader is built only for an offset inside the bundle; one test below then
  // covers both a bad offset and an unreadable mask.
  std::optional<LayerSetReader> reader;
  if (offset < Size()) {
    reader.emplace(Data(), Size(), offset);
  }
  if (!reader || !reader->ReadMask(available)) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Failed to process layer set, tile_key=%s, bundle_root=%s",
                     tile.ToTileId().c_str(), bundle_root_.ToTileId().c_str());
    return false;
  }

  auto requested = configuration_->GetLayerMask(layer_names, level);
  if (!requested) {
    TESK_LOG_WARNING(kBundleImplLogTag, "Failed to get requested layer mask, layer_names=%s, level=%u",
                     JoinNames(layer_names).c_str(), level);
    return false;
  }
  if (requested->None()) {
    TESK_LOG_INFO(kBundleImplLogTag,
                  "No data on specified level, requested layer mask is empty, layer_names=%s, level=%u",
                  JoinNames(layer_names).c_str(), level);
    return true;
  }
  const RemappedLayers remapped = RemapForPoliticalView(*requested, available);
  // Done after the remap, which may have cleared or added bits. The loop below runs to Size(), and
  // payloads beyond that are not read.
  requested->Trim();

  // The reader must keep step with i: each available bit uses up one payload, wanted or not. With
  // layers 0, 2 and 3 available and only 2 requested, turn 0 skips a payload, turn 1 reads nothing
  // and turn 2 delivers.
  for (std::uint64_t i = 0; i < requested->Size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    if (!requested->Test(i)) {
      const std::uint8_t* data = nullptr;
      std::uint32_t size = 0;
      if (available.Test(i) && !reader->NextPayload(data, size)) {
        TESK_LOG_WARNING(kBundleImplLogTag, "Failed to skip a layer payload, index=%u", index);
        return false;
      }
      continue;
    }
    // A variant index may have no layer of its own in the configuration; the original saved by the
    // remap then supplies name and configuration.
    auto layer = configuration_->GetLayer(index);
    if (!layer) {
      const auto found = remapped.find(index);
      if (found == remapped.end()) {
        TESK_LOG_WARNING(kBundleImplLogTag, "Layer not found in configuration, layer_bitset_index=%u", index);
        return false;
      }
      // The remap stores the result of GetLayer without testing it, so it can be null here.
      if (!found->second) {
        TESK_LOG_WARNING(kBundleImplLogTag, "Mapped layer not found in configuration, layer_bitset_index=%u", index);
        return false;
      }
      layer = found->second;
    }
    // Requested but not in the bundle: reported with null data, and no payload is read, since none
    // is stored for this bit.
    if (!available.Test(i)) {
      callback(layer->name, layer->configuration, nullptr, 0);
      continue;
    }
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (!reader->NextPayload(data, size)) {
      TESK_LOG_ERROR(kBundleImplLogTag, "Failed to get a layer payload, index=%u", index);
      return false;
    }
    callback(layer->name, layer->configuration, data, static_cast<std::int32_t>(size));
  }
  return true;
}

}  // namespace quellan::decoder
