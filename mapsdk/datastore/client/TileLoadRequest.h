#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/RequestedLayer.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The request of the client's Load and TryLoad: one tile, the layers wanted
/// and the form of each (a name occurs at most once when the list is built
/// with WithLayers), the client catalog handles to ask (empty: every catalog
/// of the client) and the cache policy. A plain value without locking; each
/// holder keeps its own copy. The setters answer the request so that calls
/// chain.
///
/// A default request holds the invalid tile key (level 32), no layers, no
/// handles and OnlineIfNotFound.
class TileLoadRequest {
 public:
  TileLoadRequest& WithTileKey(const geo::TileKey& tile_key);
  /// Appends each name as a Decoded layer, in order, unless a layer of that
  /// name is already requested (in whatever form).
  TileLoadRequest& WithLayers(std::vector<std::string> names);
  /// Appends a layer in the given form unless a layer of that name is
  /// already requested.
  TileLoadRequest& WithLayer(std::string name, ServerLoadRequest::LayerDataType type);
  /// Appends the handle unless it is already listed.
  TileLoadRequest& WithCatalogHandle(std::size_t handle);
  TileLoadRequest& WithCatalogHandles(const std::vector<std::size_t>& handles);
  TileLoadRequest& WithFetchOption(client::FetchOptions fetch_option);

  const geo::TileKey& GetTileKey() const { return tile_key_; }
  const std::vector<RequestedLayer>& GetLayers() const { return layers_; }
  const std::vector<std::size_t>& GetCatalogHandles() const { return catalog_handles_; }
  client::FetchOptions GetFetchOption() const { return fetch_option_; }

  /// Lexicographic over (tile key by level, row, column; layers by name
  /// then form, a prefix first; handles; fetch option).
  friend bool operator<(const TileLoadRequest& a, const TileLoadRequest& b);
  friend bool operator==(const TileLoadRequest& a, const TileLoadRequest& b);

 private:
  geo::TileKey tile_key_;
  std::vector<RequestedLayer> layers_;
  std::vector<std::size_t> catalog_handles_;
  client::FetchOptions fetch_option_ = client::OnlineIfNotFound;
};

/// The tile's quad key in decimal, ", ", the layer list (PrintLayerList),
/// ", ", the handle list.
void PrintLogArgument(std::ostream& stream, const TileLoadRequest& request);

}  // namespace tesk::quellan::datastore
