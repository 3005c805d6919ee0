#include "mapsdk/datastore/common/RepairLock.h"

#include "platform/core/utils/Directory.h"

namespace tesk::quellan::datastore {

bool RepairLock::IsPresent(const std::string& path) { return utils::Directory::PathExists(path + "/REPAIR_LOCK"); }

}  // namespace tesk::quellan::datastore
