#pragma once

#include <string>

namespace tesk::quellan::datastore {

/// The marker file "REPAIR_LOCK" in a protected cache folder: present
/// while a repair of that folder runs, and left behind when one failed, so
/// that every later open of the cache answers kProtectedCacheCorrupted until
/// a repair succeeds. The marker's path is the folder's path followed by
/// "/REPAIR_LOCK"; the file is empty, only its existence counts.
///
/// Stateless; any thread. Two threads creating and removing the marker of
/// one folder at once get the file system's order, nothing more.
class RepairLock {
 public:
  /// Makes the marker: true at once when something is already at its path
  /// (a marker left by an earlier attempt does not stop a new repair);
  /// otherwise creates the empty file and answers whether it exists
  /// afterwards, so a missing folder answers false.
  static bool Create(const std::string& path);
  /// Anything exists at the marker's path.
  static bool IsPresent(const std::string& path);
  /// Deletes the marker: true when a marker was deleted, false when none
  /// was there or the deletion failed.
  static bool Remove(const std::string& path);
};

}  // namespace tesk::quellan::datastore
