#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mapsdk/datastore/common/CatalogHandle.h"

namespace tesk::quellan::datastore {

class Catalog;

/// A catalog named by its resource name and version, as callers look one up
/// in the catalog manager (FindCatalogHandles). Plain values.
struct CatalogIdentity {
  std::string vkn;
  std::int64_t version = -1;
};

/// A catalog found by FindCatalogHandles: its identity and its handle.
struct CatalogHandleEntry {
  std::string vkn;
  std::int64_t version = -1;
  CatalogHandle handle = 0;
};

/// The answer of a reference removal: the count after the call, and the
/// catalog when this call removed it (count 0), so that the caller decides
/// when the catalog object goes.
struct RemoveReferenceResult {
  std::shared_ptr<Catalog> catalog;
  std::int64_t count = 0;
};

}  // namespace tesk::quellan::datastore
