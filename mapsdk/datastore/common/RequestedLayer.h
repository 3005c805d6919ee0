#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/ServerLoadRequest.h"

namespace tesk::quellan::datastore {

/// One layer of a request that is bound to a single catalog already: its name
/// and the form in which it is wanted.
struct RequestedLayer {
  std::string name;
  ServerLoadRequest::LayerDataType type = ServerLoadRequest::LayerDataType::Decoded;

  friend bool operator==(const RequestedLayer&, const RequestedLayer&) = default;
};

/// "(", the name, ", ", the form's name, ")".
void PrintLogArgument(std::ostream& stream, const RequestedLayer& layer);

/// "[", at most three layers joined by ", ", "]". A longer list prints its
/// first three, each followed by ", ", then "... <and N more layer(s)>", so a
/// log line stays short.
void PrintLayerList(std::ostream& stream, const std::vector<RequestedLayer>& layers);

/// The argument printer of a layer list: PrintLayerList.
void PrintLogArgument(std::ostream& stream, const std::vector<RequestedLayer>& layers);

}  // namespace tesk::quellan::datastore
