#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// What the client hands the server's load: one tile, the layers wanted from
/// each catalog and in which form, the layer groups of each catalog, and the
/// cache policy. A plain value; the server reads it and never changes it.
struct ServerLoadRequest {
  /// The form in which a layer is wanted. One byte: values outside 0 to 2
  /// may arrive and print as "Unknown".
  enum class LayerDataType : std::uint8_t {
    Decoded = 0,
    Encoded = 1,
    Dynamic = 2,
  };

  /// One requested layer and the catalog it is wanted from.
  struct Layer {
    LayerDataType type = LayerDataType::Decoded;
    std::string name;
    CatalogHandle catalog_handle = 0;
  };

  /// The layer groups of one catalog, handed to that catalog's load as they
  /// stand.
  struct LayerGroups {
    std::vector<std::string> names;
    CatalogHandle catalog_handle = 0;
  };

  /// Appends a layer unless one with the same handle, name and form is
  /// already requested.
  void AddLayer(CatalogHandle catalog_handle, std::string name, LayerDataType type);

  geo::TileKey tile_key;
  std::vector<Layer> layers;
  std::vector<LayerGroups> layer_groups;
  client::FetchOptions fetch_option = client::OnlineIfNotFound;
};

/// "Decoded", "Encoded" or "Dynamic"; "Unknown" for any other value.
const char* LayerDataTypeToString(ServerLoadRequest::LayerDataType type);

std::ostream& operator<<(std::ostream& stream, ServerLoadRequest::LayerDataType type);

/// "{", the catalog handle, ", ", the layer name, ", ", the form's name, "}".
std::ostream& operator<<(std::ostream& stream, const ServerLoadRequest::Layer& layer);

/// Every layer entry, joined by ", ", between "[" and "]"; "[]" when empty.
/// Unlike PrintLayerList it never shortens the list.
void PrintServerLayerList(std::ostream& stream, const std::vector<ServerLoadRequest::Layer>& layers);

/// "[", the tile's quad key in decimal, ", ", the layer list, "]":
/// [1, [{0, AddressLocation, Decoded}]] for the root tile with one layer.
std::ostream& operator<<(std::ostream& stream, const ServerLoadRequest& request);

}  // namespace tesk::quellan::datastore
