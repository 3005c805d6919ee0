#pragma once

#include <array>
#include <optional>
#include <string>

#include <leveldb/env.h>

#include "platform/cache/FolderLockEnv.h"
#include "platform/cache/LevelDbLock.h"

namespace tesk::quellan::datastore {

/// The database locks of a generalized cache's two folders, held while it
/// reads what kind of cache they hold. An opener holds a folder's lock from
/// before it writes anything there but the folder itself: under the lock a
/// folder is empty, or holds what an earlier opener left, and never the
/// half-made folder of an opener at work.
///
/// The folders are taken in the order given, and the taking stops at the
/// first one that another storage of this process or another process holds.
/// A folder that does not exist is neither made nor locked: nothing in it
/// can be read. A lock that cannot be had for another reason (a folder that
/// cannot be written) tells of no holder, and that folder is read unlocked,
/// as its open will be. Every lock goes when this goes.
class FolderKindLocks {
 public:
  /// `env` really locks (as the storages' environment does) and must
  /// outlive this. Empty paths are skipped.
  FolderKindLocks(leveldb::Env* env, const std::array<std::string, 2>& folders);

  FolderKindLocks(const FolderKindLocks&) = delete;
  FolderKindLocks& operator=(const FolderKindLocks&) = delete;

  /// The folder found held by another storage or process; empty when none
  /// was.
  const std::string& HeldElsewhere() const { return held_elsewhere_; }

 private:
  // Before the locks, which it unlocks when they go.
  cache::FolderLockEnv env_;
  std::array<std::optional<cache::LevelDbLock>, 2> locks_;
  std::string held_elsewhere_;
};

}  // namespace tesk::quellan::datastore
