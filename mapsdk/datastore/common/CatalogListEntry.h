#pragma once

#include <cstdint>
#include <string>

#include "mapsdk/datastore/common/CatalogHandle.h"

namespace tesk::quellan::datastore {

/// One catalog as the server lists it: its handle, its VKN text and the
/// version the handle stands for. A plain value.
struct CatalogListEntry {
  CatalogHandle handle = 0;
  std::string vkn;
  std::int64_t version = -1;

  friend bool operator==(const CatalogListEntry&, const CatalogListEntry&) = default;
};

}  // namespace tesk::quellan::datastore
