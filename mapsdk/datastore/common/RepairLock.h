#pragma once

#include <string>

namespace tesk::quellan::datastore {

/// The marker file "REPAIR_LOCK" in a protected cache folder: present
/// while a repair of that folder runs, and left behind when one failed.
/// The marker's path is the folder's path followed by "/REPAIR_LOCK".
class RepairLock {
 public:
  /// Anything exists at the marker's path.
  static bool IsPresent(const std::string& path);
};

}  // namespace tesk::quellan::datastore
