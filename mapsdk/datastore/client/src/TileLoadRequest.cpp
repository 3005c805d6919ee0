/*
 * Builds the request for a tile's layers over several catalogs and defines its order, equality and
 * log form. The With functions change the request in place and return it for chaining. Layers and
 * handles keep the order in which they were first added, and that order counts when requests are
 * compared.
 */
#include "mapsdk/datastore/client/TileLoadRequest.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "mapsdk/datastore/common/LogArguments.h"
#include "platform/core/geo/TileKeyOrder.h"

namespace tesk::quellan::datastore {

namespace {

// The type decides only between layers of the same name.
bool LayerLess(const RequestedLayer& a, const RequestedLayer& b) {
  if (a.name != b.name) {
    return a.name < b.name;
  }
  return static_cast<std::uint8_t>(a.type) < static_cast<std::uint8_t>(b.type);
}

}  // namespace

TileLoadRequest& TileLoadRequest::WithTileKey(const geo::TileKey& tile_key) {
  tile_key_ = tile_key;
  return *this;
}

TileLoadRequest& TileLoadRequest::WithLayers(std::vector<std::string> names) {
  for (std::string& name : names) {
    WithLayer(std::move(name), ServerLoadRequest::LayerDataType::Decoded);
  }
  return *this;
}

TileLoadRequest& TileLoadRequest::WithLayer(std::string name, ServerLoadRequest::LayerDataType type) {
  // Only the name is compared, so the first type wins: adding "TollCost" as Decoded and then with
  // another type leaves the Decoded one.
  const bool present = std::any_of(layers_.begin(), layers_.end(),
                                   [&name](const RequestedLayer& layer) { return layer.name == name; });
  if (!present) {
    layers_.push_back(RequestedLayer{std::move(name), type});
  }
  return *this;
}

TileLoadRequest& TileLoadRequest::WithCatalogHandle(std::size_t handle) {
  if (std::find(catalog_handles_.begin(), catalog_handles_.end(), handle) == catalog_handles_.end()) {
    catalog_handles_.push_back(handle);
  }
  return *this;
}

TileLoadRequest& TileLoadRequest::WithCatalogHandles(const std::vector<std::size_t>& handles) {
  for (const std::size_t handle : handles) {
    WithCatalogHandle(handle);
  }
  return *this;
}

TileLoadRequest& TileLoadRequest::WithFetchOption(client::FetchOptions fetch_option) {
  fetch_option_ = fetch_option;
  return *this;
}

// Compares tile key, layers, catalog handles and fetch option in turn. The first two are tested in
// both directions, since only "neither is less" lets the next field decide. Layers {"A"} sort
// before {"A", "B"}, and with equal layers handles {0, 1} sort before {1, 0}.
bool operator<(const TileLoadRequest& a, const TileLoadRequest& b) {
  const geo::TileKeyOrder tile_less;
  if (tile_less(a.tile_key_, b.tile_key_)) {
    return true;
  }
  if (tile_less(b.tile_key_, a.tile_key_)) {
    return false;
  }
  if (std::lexicographical_compare(a.layers_.begin(), a.layers_.end(), b.layers_.begin(), b.layers_.end(),
                                   LayerLess)) {
    return true;
  }
  if (std::lexicographical_compare(b.layers_.begin(), b.layers_.end(), a.layers_.begin(), a.layers_.end(),
                                   LayerLess)) {
    return false;
  }
  return std::tie(a.catalog_handles_, a.fetch_option_) < std::tie(b.catalog_handles_, b.fetch_option_);
}

bool operator==(const TileLoadRequest& a, const TileLoadRequest& b) {
  return a.tile_key_ == b.tile_key_ && a.layers_ == b.layers_ && a.catalog_handles_ == b.catalog_handles_ &&
         a.fetch_option_ == b.fetch_option_;
}

// The fetch option is not printed, so requests that differ only in it look the same in the log.
void PrintLogArgument(std::ostream& stream, const TileLoadRequest& request) {
  stream << request.GetTileKey().ToQuadKey64() << ", ";
  PrintLayerList(stream, request.GetLayers());
  stream << ", ";
  PrintLogArgument(stream, request.GetCatalogHandles());
}

}  // namespace tesk::quellan::datastore
