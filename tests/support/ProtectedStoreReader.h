#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/JournalText.h"

namespace tesk::test {

/// Reads the offline state that a protected cache folder holds: the
/// installed-regions journal, its backup, a catalog's offline version and
/// the political view, as the catalog-state repository reads them.
///
/// Each read opens the folder anew as the protected storage of a cache of
/// its own, read-only, and closes it before it answers. Such an open takes
/// no lock and writes nothing, so a test may read while a server or a cache
/// helper holds the folder open; it sees what had reached the disk when the
/// read began, so read at quiet points (no job writing). A read-only open
/// neither completes temporary archives nor sweeps moved-aside ones.
///
/// A folder that does not open gives the open's error (a folder holding a
/// repair marker answers kProtectedCacheCorrupted). Any thread; the reader
/// holds only the path.
class ProtectedStoreReader {
 public:
  explicit ProtectedStoreReader(std::string protected_path);

  /// The stored journal, or the open's or the read's error (also when none
  /// is stored).
  quellan::datastore::JournalResponse ReadJournal() const;
  /// The stored journal backup with its update record, or the error.
  quellan::datastore::JournalBackupResponse ReadBackup() const;
  /// Whether a backup is stored; false when the folder does not open.
  bool HasBackup() const;
  /// The catalog's "<vkn>::offlineVersion" record; none when missing,
  /// unreadable or when the folder does not open.
  std::optional<std::int64_t> ReadOfflineVersion(const std::string& vkn) const;
  /// The stored political view; none when missing or unreadable.
  std::optional<std::string> ReadPoliticalView() const;
  /// Whether a record is stored under `key`; false when the folder does not
  /// open.
  bool HasKey(const std::string& key) const;
  /// Every key of the folder's index database, sorted, and the stored
  /// protected-key list as `protected_keys`: what the folder keeps, read
  /// from a copy of it (leveldb opens nothing read-only). Empty when the
  /// copy does not open.
  std::vector<std::string> IndexKeys(std::string* protected_keys = nullptr) const;

 private:
  std::string path_;
};

}  // namespace tesk::test
