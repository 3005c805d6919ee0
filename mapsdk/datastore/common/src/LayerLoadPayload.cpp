/*
 * Writes a layer load's payload and its source as log text, for example "7, roads, <unknown>,
 * Online" for a payload without a layer group.
 */
#include "mapsdk/datastore/common/LayerLoadPayload.h"

namespace tesk::quellan::datastore {

const char* SourceToString(LayerLoadPayload::Source source) {
  switch (source) {
    case LayerLoadPayload::Source::kUnspecified:
      return "Unspecified";
    case LayerLoadPayload::Source::kOnline:
      return "Online";
    case LayerLoadPayload::Source::kOffline:
      return "Offline";
  }
  // Reached by a number that none of the cases names, so the result is never null.
  return "Unknown";
}

std::ostream& operator<<(std::ostream& stream, LayerLoadPayload::Source source) {
  return stream << SourceToString(source);
}

void PrintLogArgument(std::ostream& stream, const LayerLoadPayload& payload) {
  stream << payload.catalog_handle << ", " << payload.layer_name << ", ";
  // The layer group is optional and may be read only when set.
  if (payload.layer_group) {
    stream << *payload.layer_group;
  } else {
    stream << "<unknown>";
  }
  stream << ", " << payload.source;
}

}  // namespace tesk::quellan::datastore
