/*
 * Turns a cache update operation into its text name, the enumerator without the leading k; the
 * strings are written by hand, so renaming an enumerator does not change them.
 */
#include "mapsdk/offline/manager/CacheUpdateOperation.h"

namespace tesk::quellan::datastore {

std::string CacheUpdateOperationName(CacheUpdateOperation operation) {
  switch (operation) {
    case CacheUpdateOperation::kGetMapRegions:
      return "GetMapRegions";
    case CacheUpdateOperation::kPrefetchMapRegions:
      return "PrefetchMapRegions";
    case CacheUpdateOperation::kUpdateMapRegions:
      return "UpdateMapRegions";
    case CacheUpdateOperation::kGetEstimatedUpdateSize:
      return "GetEstimatedUpdateSize";
    case CacheUpdateOperation::kGetInstalledMapRegions:
      return "GetInstalledMapRegions";
    case CacheUpdateOperation::kRemoveMapRegions:
      return "RemoveMapRegions";
    case CacheUpdateOperation::kGetLinkedCatalogs:
      return "GetLinkedCatalogs";
    case CacheUpdateOperation::kGetPendingUpdateParameters:
      return "GetPendingUpdateParameters";
  }
  // Reached when the value matches no case, such as an integer cast to the enum; the caller gets
  // an empty string.
  return "";
}

}  // namespace tesk::quellan::datastore
