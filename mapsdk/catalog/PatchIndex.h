#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The bundle-patch index of one layer group for one version difference:
/// which bundles have a patch, which source bundles each patch needs, how
/// large each patch is compressed, and which layer of the patch catalog holds
/// the patches. Parsed and checked in the constructor; a blob that does not
/// parse or fails a check gives an invalid index, whose lookups all answer
/// the empty result (warnings, tag "PatchIndex"). Nothing throws. Immutable
/// after construction, shared as `std::shared_ptr<const PatchIndex>` and read
/// by any number of threads without a lock. Keeps no copy of the message.
class PatchIndex {
 public:
  using Bytes = std::vector<std::uint8_t>;

  /// `blob` may be null; null and empty blobs are invalid.
  explicit PatchIndex(const std::shared_ptr<const Bytes>& blob);
  virtual ~PatchIndex();

  PatchIndex(const PatchIndex&) = delete;
  PatchIndex& operator=(const PatchIndex&) = delete;

  virtual bool IsValid() const;

  /// Whether the bundle with this root (a quad key) has a patch.
  virtual bool ContainsPatch(std::uint64_t bundle_root) const;
  /// The same for the bundle's root tile; an invalid key answers false.
  virtual bool ContainsPatch(const geo::TileKey& bundle) const;

  /// The source bundles that the bundle's patch needs, in index order; empty
  /// for a bundle without patch or an invalid key.
  virtual std::vector<geo::TileKey> GetRequiredSourceBundles(const geo::TileKey& bundle) const;

  /// The patch catalog layer that holds the patch blobs.
  virtual std::string GetPatchLayerId() const;

  /// The bundle's compressed patch size in bytes; 0 when unknown.
  std::uint64_t GetPatchCompressedSize(const geo::TileKey& bundle) const;

 private:
  bool Parse(const std::shared_ptr<const Bytes>& blob);
  /// Whether the index is valid and `bundle` names a tile; warns with
  /// `operation` otherwise.
  bool CheckBundle(const char* operation, const geo::TileKey& bundle) const;

  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> sources_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes_;
  std::string patch_layer_id_;
  bool valid_ = false;
};

}  // namespace tesk::quellan::datastore
