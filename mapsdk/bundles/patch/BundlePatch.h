#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/arena.h>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatch.pb.h"

namespace quellan::decoder {

/// A parsed bundle patch: the target's tile ranges and, per range, the layer
/// patches that build its layer set. Immutable after construction.
class BundlePatch {
 public:
  using Message = com::varnok::platform::schema::quellan::v1::experimental::patch::BundlePatch;
  using LayerPatches = google::protobuf::RepeatedPtrField<Message::TilePatch::LayerPatch>;
  using LayerPatchesCallback = std::function<void(const LayerPatches&, bool ignore_source_tile)>;
  using PoliticalViewCallback = std::function<void(const std::string&, std::uint32_t, std::uint32_t)>;

  static constexpr std::uint64_t kInvalid = ~0ULL;

  /// Parses at once. `max_ranges` bounds the target ranges the patch may
  /// describe; a patch with more is refused before its lists grow.
  BundlePatch(const std::uint8_t* bytes, std::int32_t size, google::protobuf::Arena* arena,
              std::uint64_t max_ranges = kDefaultMaxRanges);
  virtual ~BundlePatch() = default;
  BundlePatch(const BundlePatch&) = delete;
  BundlePatch& operator=(const BundlePatch&) = delete;

  virtual bool HasTileRangeLengths() const;
  virtual std::uint64_t GetTileRangeStartId(std::size_t tile_range_index) const;
  virtual std::uint64_t GetTileRangeLength(std::size_t tile_range_index) const;
  virtual bool GetLayerPatches(std::size_t tile_range_index, const LayerPatchesCallback& callback) const;
  virtual bool GetPoliticalViews(const PoliticalViewCallback& callback) const;
  /// Writes the bundle-data section length-prefixed at `offset`; the offset
  /// past it, or 0 when it does not fit.
  virtual std::size_t SerializeBundleData(std::vector<std::uint8_t>& output, std::size_t offset) const;

  bool IsValid() const { return valid_; }
  std::size_t GetTileRangeCount() const { return tile_range_start_ids_.size(); }
  bool HasPoliticalViews() const;

  static constexpr std::uint64_t kDefaultMaxRanges = 1ULL << 24;

 private:
  bool ParsePatch(const std::uint8_t* bytes, std::int32_t size, std::uint64_t max_ranges);

  bool valid_ = false;
  bool has_range_lengths_ = false;
  std::vector<std::uint64_t> tile_range_start_ids_;
  std::vector<std::uint64_t> tile_range_lengths_;
  std::unordered_map<std::uint64_t, std::int64_t> tile_patch_index_;
  google::protobuf::Arena* arena_;
  Message* message_ = nullptr;
};

}  // namespace quellan::decoder
