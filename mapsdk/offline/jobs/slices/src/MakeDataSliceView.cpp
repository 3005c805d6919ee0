#include "mapsdk/offline/jobs/slices/MakeDataSliceView.h"

#include <utility>

namespace tesk::quellan::datastore {
namespace {

class DataSliceView final : public CollectionView<geo::TileKey> {
 public:
  DataSliceView(const PrefetchSliceList* slices, std::size_t catalog_handle, std::string layer_group)
      : slices_(slices), catalog_handle_(catalog_handle), layer_group_(std::move(layer_group)) {}

  void ForEach(Callback callback) const override {
    for (const PrefetchSlice& slice : *slices_) {
      if (slice.catalog_handle != catalog_handle_ || !slice.layer_group || *slice.layer_group != layer_group_) {
        continue;
      }
      for (const geo::TileKey& tile : slice.tiles) {
        callback(tile);
      }
    }
  }

 private:
  const PrefetchSliceList* slices_;
  std::size_t catalog_handle_;
  std::string layer_group_;
};

}  // namespace

std::unique_ptr<CollectionView<geo::TileKey>> MakeDataSliceView(const PrefetchSliceList& slices,
                                                                std::size_t catalog_handle, std::string layer_group) {
  return std::make_unique<DataSliceView>(&slices, catalog_handle, std::move(layer_group));
}

}  // namespace tesk::quellan::datastore
