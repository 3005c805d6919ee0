/*
 * Collects the layers to load for a tile without duplicates, and prints the request for logs. The
 * printers nest: the request prints its layer list, the list prints its layers, and a layer prints
 * the name of its type.
 */
#include "mapsdk/datastore/common/ServerLoadRequest.h"

#include <algorithm>
#include <utility>

namespace tesk::quellan::datastore {

void ServerLoadRequest::AddLayer(CatalogHandle catalog_handle, std::string name, LayerDataType type) {
  // Only a match of handle, type and name counts as a duplicate, so the same name can be asked for
  // both Decoded and Encoded. Layers keep the order in which they were first added.
  const bool present = std::any_of(layers.begin(), layers.end(), [&](const Layer& layer) {
    return layer.catalog_handle == catalog_handle && layer.type == type && layer.name == name;
  });
  if (!present) {
    // The name is moved only now, after the search that reads it by reference.
    layers.push_back(Layer{type, std::move(name), catalog_handle});
  }
}

const char* LayerDataTypeToString(ServerLoadRequest::LayerDataType type) {
  switch (type) {
    case ServerLoadRequest::LayerDataType::Decoded:
      return "Decoded";
    case ServerLoadRequest::LayerDataType::Encoded:
      return "Encoded";
    case ServerLoadRequest::LayerDataType::Dynamic:
      return "Dynamic";
  }
  // Reached only by a value outside the cases above.
  return "Unknown";
}

std::ostream& operator<<(std::ostream& stream, ServerLoadRequest::LayerDataType type) {
  return stream << LayerDataTypeToString(type);
}

std::ostream& operator<<(std::ostream& stream, const ServerLoadRequest::Layer& layer) {
  return stream << '{' << layer.catalog_handle << ", " << layer.name << ", " << layer.type << '}';
}

void PrintServerLayerList(std::ostream& stream, const std::vector<ServerLoadRequest::Layer>& layers) {
  stream << '[';
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (i != 0) {
      stream << ", ";
    }
    stream << layers[i];
  }
  stream << ']';
}

// A tile with quad key 5 and no layers prints as "[5, []]".
std::ostream& operator<<(std::ostream& stream, const ServerLoadRequest& request) {
  stream << '[' << request.tile_key.ToQuadKey64() << ", ";
  PrintServerLayerList(stream, request.layers);
  return stream << ']';
}

}  // namespace tesk::quellan::datastore
