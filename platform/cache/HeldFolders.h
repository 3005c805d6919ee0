#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <leveldb/env.h>
#include <leveldb/status.h>

namespace tesk::cache {

/// The database folders whose leveldb lock this process holds, one table for
/// the whole process. On Linux a process's lock on a file is dropped when
/// any of its descriptors of that file is closed, and leveldb closes the
/// descriptor it opened whenever it refuses a lock this process already has:
/// a second opener inside the process would free the holder's folder for
/// every other process. leveldb's own table knows a folder by the spelling
/// of its path only, so a folder reached through a symbolic link was even
/// opened twice. Here a folder is known by its lock file's device and inode,
/// whatever the spelling, and a held one is refused before leveldb sees it.
///
/// Each lock taken is one hold, known by a number that is never used again,
/// so a caller can wait for the holds it saw on some folders to be given
/// back (a Watch) without mistaking a later holder of the same folder for
/// one of them.
///
/// Thread-safe: one mutex guards the table and is held across each lock and
/// unlock of leveldb, so an entry exists exactly while leveldb holds the
/// lock.
class HeldFolders {
 public:
  /// One lock taken through Lock: numbered from 1 in the order taken.
  using Hold = std::uint64_t;

  /// The number the next hold will have: every hold taken from now on has
  /// this number or a greater one.
  static Hold NextHold();

  /// The holds of this process on the databases in `folders` (a folder
  /// whatever its spelling) numbered `since` or later.
  static std::vector<Hold> HoldsOn(const std::vector<std::string>& folders, Hold since);

  /// A watch on the holds of some folders (WatchHolds): the holds there
  /// when it starts and every hold taken on one of those folders while one
  /// of its holds is still held. An owner's cache that opens another of its
  /// folders again before it closes (its protected storage, detached for a
  /// while) so adds that hold to the watch; once no hold of the watch is
  /// held, it has ended and takes no more.
  using Watch = std::uint64_t;

  /// Starts a watch on the holds of `folders` numbered `since` or later;
  /// 0 when there is none.
  static Watch WatchHolds(const std::vector<std::string>& folders, Hold since);

  /// Waits until every one of `watches` has ended, or until `until`;
  /// answers whether they all ended. Needs no memory.
  static bool WaitForWatches(std::span<const Watch> watches, std::chrono::steady_clock::time_point until);

  /// Those of `watches` that have ended; those are forgotten.
  static std::vector<Watch> TakeEnded(const std::vector<Watch>& watches);

  /// Whether this process holds the lock of the database in `folder`.
  static bool Holds(const std::string& folder);

  /// Takes the lock file `lock_file` through `base` (the environment that
  /// really locks) unless this process holds it already. A held one is
  /// refused as leveldb refuses a lock in use ("lock <file>: already held
  /// by process"), without asking `base`.
  static leveldb::Status Lock(leveldb::Env& base, const std::string& lock_file, leveldb::FileLock** lock);
  /// Releases a lock that Lock took, through the same `base`.
  static leveldb::Status Unlock(leveldb::Env& base, leveldb::FileLock* lock);
};

}  // namespace tesk::cache
