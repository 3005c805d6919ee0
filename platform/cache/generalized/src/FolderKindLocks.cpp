/*
 * Takes the locks through env_ in array order, skipping unnamed and missing folders; when one is
 * held elsewhere it stops, and locks already taken stay in locks_ until destruction.
 */
#include "platform/cache/generalized/src/FolderKindLocks.h"

#include "platform/cache/FileSystemPosix.h"

namespace tesk::quellan::datastore {

FolderKindLocks::FolderKindLocks(leveldb::Env* env, const std::array<std::string, 2>& folders) : env_(env) {
  cache::FileSystemPosix files;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].empty() || !files.Exists(folders[i])) {
      continue;
    }
    locks_[i].emplace(&env_, folders[i]);
    if (locks_[i]->HeldElsewhere()) {
      held_elsewhere_ = folders[i];
      return;
    }
  }
}

}  // namespace tesk::quellan::datastore
