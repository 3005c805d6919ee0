#pragma once

#include <string>

#include "mapsdk/datastore/common/RepairStatus.h"

namespace tesk::quellan::datastore {

/// The outcome of a protected-cache repair for one catalog, as the
/// offline-regions manager answers it. A plain value.
struct CatalogRepairResult {
  std::string catalog_vkn;
  RepairStatus status = RepairStatus::kSuccess;

  bool operator==(const CatalogRepairResult&) const = default;
};

/// "('<vkn>', <status name>)", as in "('a', kSuccess)".
std::string CatalogRepairResultToString(const CatalogRepairResult& result);

}  // namespace tesk::quellan::datastore
