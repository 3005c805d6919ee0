/*
 * Maps repair statuses to the names of their enumerators.
 */
#include "mapsdk/datastore/common/RepairStatus.h"

namespace tesk::quellan::datastore {

std::string RepairStatusToString(RepairStatus status) {
  switch (status) {
    case RepairStatus::kSuccess:
      return "kSuccess";
    case RepairStatus::kPartiallyRestored:
      return "kPartiallyRestored";
    case RepairStatus::kInvalidPath:
      return "kInvalidPath";
    case RepairStatus::kBrokenDb:
      return "kBrokenDb";
    case RepairStatus::kNoOfflineVersion:
      return "kNoOfflineVersion";
    case RepairStatus::kNoJournal:
      return "kNoJournal";
    case RepairStatus::kNoSpaceLeft:
      return "kNoSpaceLeft";
  }
  // Reached only by a value outside the cases above, such as a cast integer. Without a default
  // label, compilers can warn when a new enumerator is not handled.
  return "unknown";
}

}  // namespace tesk::quellan::datastore
