/*
 * Prints requested layers for logs, and shortens long lists so that a request with many layers
 * does not flood the line.
 */
#include "mapsdk/datastore/common/RequestedLayer.h"

#include <cstddef>

namespace tesk::quellan::datastore {
namespace {

constexpr std::size_t kPrintedLayers = 3;

}  // namespace

void PrintLogArgument(std::ostream& stream, const RequestedLayer& layer) {
  stream << '(' << layer.name << ", " << layer.type << ')';
}

void PrintLayerList(std::ostream& stream, const std::vector<RequestedLayer>& layers) {
  stream << '[';
  // Three layers are printed in full; five print the first three, then "... <and 2 more
  // layer(s)>". The subtraction cannot wrap, as the size exceeds the limit here.
  if (layers.size() > kPrintedLayers) {
    for (std::size_t i = 0; i < kPrintedLayers; ++i) {
      PrintLogArgument(stream, layers[i]);
      stream << ", ";
    }
    stream << "... <and " << layers.size() - kPrintedLayers << " more layer(s)>";
  } else {
    for (std::size_t i = 0; i < layers.size(); ++i) {
      if (i != 0) {
        stream << ", ";
      }
      PrintLogArgument(stream, layers[i]);
    }
  }
  stream << ']';
}

void PrintLogArgument(std::ostream& stream, const std::vector<RequestedLayer>& layers) {
  PrintLayerList(stream, layers);
}

}  // namespace tesk::quellan::datastore
