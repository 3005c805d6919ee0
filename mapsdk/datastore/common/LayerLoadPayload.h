#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "mapsdk/datastore/common/CatalogHandle.h"

namespace tesk::quellan::datastore {

/// What travels beside every per-layer answer of a load, failed or not: which
/// catalog, layer group and layer it answers, and whether its data came over
/// the network. A plain value, copied from a template per layer.
struct LayerLoadPayload {
  /// Whether the answer that carried the layer moved bytes over the network.
  /// 32 bits; values outside 0 to 2 may arrive and print as "Unknown".
  enum class Source : std::int32_t {
    kUnspecified = 0,
    kOnline = 1,
    kOffline = 2,
  };

  CatalogHandle catalog_handle = 0;
  /// Absent in answers that no layer group produced.
  std::optional<std::string> layer_group;
  std::string layer_name;
  Source source = Source::kUnspecified;
};

/// "Unspecified", "Online" or "Offline"; "Unknown" for any other value.
const char* SourceToString(LayerLoadPayload::Source source);

std::ostream& operator<<(std::ostream& stream, LayerLoadPayload::Source source);

/// The catalog handle, the layer name, the layer group ("<unknown>" when
/// absent) and the source's name, joined by ", ".
void PrintLogArgument(std::ostream& stream, const LayerLoadPayload& payload);

}  // namespace tesk::quellan::datastore
