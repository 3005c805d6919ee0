/*
 * Formats region statuses for display as one line, such as "{7, Pending}, {9, Installed}"; an
 * empty list gives an empty string, and a value outside the named statuses prints as "Unknown".
 */
#include "mapsdk/offline/common/RegionStatusesToString.h"

namespace tesk::quellan::datastore {
namespace {

const char* StatusName(RegionStatus status) {
  switch (status) {
    case RegionStatus::kPending:
      return "Pending";
    case RegionStatus::kInstalled:
      return "Installed";
  }
  return "Unknown";
}

}  // namespace

std::string RegionStatusesToString(const std::vector<RegionStatusRecord>& statuses) {
  std::string text;
  for (const RegionStatusRecord& record : statuses) {
    if (!text.empty()) {
      text += ", ";
    }
    text += "{" + std::to_string(record.id) + ", " + StatusName(record.status) + "}";
  }
  return text;
}

}  // namespace tesk::quellan::datastore
