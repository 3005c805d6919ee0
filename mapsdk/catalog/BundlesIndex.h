#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapsdk/catalog/Bundle.h"
#include "platform/core/geo/TileKey.h"

namespace com::varnok::platform::schema::quellan::v1::index {
class LayerGroupIndex;
}

namespace tesk::quellan::datastore {

/// The bundle table of one layer group: which bundle holds a tile. Built once
/// from the group's downloaded index message and immutable afterwards, so it
/// is shared as `std::shared_ptr<const BundlesIndex>` and read by any number
/// of threads without a lock.
///
/// The table is kept in ascending root order, which the lookup and the
/// maximum level rely on. Index data is outside input: a message whose lists
/// differ in length is read only as far as its shortest list (a non-empty
/// compressed-size list counts), and one whose roots are out of order is
/// sorted stably, both with a warning (tag "BundlesIndex"). Nothing throws.
class BundlesIndex {
 public:
  using LayerGroupIndex = ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex;

  /// A null message gives an empty table; callers pass null when the index
  /// data did not parse.
  explicit BundlesIndex(const std::shared_ptr<const LayerGroupIndex>& index);
  virtual ~BundlesIndex();

  BundlesIndex(const BundlesIndex&) = delete;
  BundlesIndex& operator=(const BundlesIndex&) = delete;

  /// The bundle whose root is the tile itself or its deepest ancestor; the
  /// all-zero entry when there is none. Among equal roots the first wins.
  /// No allocation: at most one binary search per level.
  virtual Bundle FindBundle(const geo::TileKey& tile) const;

  /// The whole table, roots ascending.
  virtual const std::vector<Bundle>& GetBundles() const;

  /// The level of the largest root; 0 for an empty table.
  virtual std::uint32_t GetMaxLevel() const;

 private:
  std::vector<Bundle> bundles_;
};

}  // namespace tesk::quellan::datastore
