#pragma once

#include <string>
#include <vector>

#include "mapsdk/offline/common/RegionStatusRecord.h"

namespace tesk::quellan::datastore {

/// The text of a list of region records for log lines: one "{id, status}"
/// item per record, in list order, joined by ", "; the status reads
/// "Pending", "Installed" or "Unknown". An empty list gives "".
std::string RegionStatusesToString(const std::vector<RegionStatusRecord>& statuses);

}  // namespace tesk::quellan::datastore
