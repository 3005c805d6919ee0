#include "platform/cache/HeldFolders.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tesk::cache {
namespace {

/// A file whatever its spelling: its device and inode.
using FileId = std::pair<dev_t, ino_t>;

struct Table {
  std::mutex mutex;
  /// Every lock taken through Lock and not yet unlocked, with the file it
  /// locks.
  std::map<leveldb::FileLock*, FileId> held;
};

Table& TheTable() {
  // Never destroyed: a cache closed by a static object's destructor may
  // still unlock at exit.
  static Table* const table = new Table();
  return *table;
}

std::optional<FileId> IdOf(const std::string& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return FileId(status.st_dev, status.st_ino);
}

/// Called with the table's mutex held.
bool IsHeld(const Table& table, const std::optional<FileId>& id) {
  if (!id) {
    return false;
  }
  for (const auto& [lock, held_id] : table.held) {
    if (held_id == *id) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HeldFolders::Holds(const std::string& folder) {
  Table& table = TheTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  return IsHeld(table, IdOf(folder + "/LOCK"));
}

leveldb::Status HeldFolders::Lock(leveldb::Env& base, const std::string& lock_file, leveldb::FileLock** lock) {
  *lock = nullptr;
  Table& table = TheTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  // A lock file that does not exist yet is held by no one here: only a lock
  // taken through this table makes an entry, and it is taken under the same
  // mutex.
  if (IsHeld(table, IdOf(lock_file))) {
    return leveldb::Status::IOError("lock " + lock_file, "already held by process");
  }
  const leveldb::Status status = base.LockFile(lock_file, lock);
  if (!status.ok() || *lock == nullptr) {
    return status;
  }
  // The file exists now; the lock is on the file its name leads to.
  if (const std::optional<FileId> id = IdOf(lock_file)) {
    try {
      table.held.emplace(*lock, *id);
    } catch (...) {
      // Out of memory: a lock the table does not know would never be given
      // back.
      base.UnlockFile(*lock);
      *lock = nullptr;
      throw;
    }
  }
  return status;
}

leveldb::Status HeldFolders::Unlock(leveldb::Env& base, leveldb::FileLock* lock) {
  Table& table = TheTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  // The entry goes only once leveldb has let go of the file: until then a
  // second opener must still be refused here. A lock that could not be
  // released is still held.
  const leveldb::Status status = base.UnlockFile(lock);
  if (status.ok()) {
    table.held.erase(lock);
  }
  return status;
}

}  // namespace tesk::cache
