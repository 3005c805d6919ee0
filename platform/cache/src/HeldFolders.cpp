#include "platform/cache/HeldFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tesk::cache {
namespace {

/// A file whatever its spelling: its device and inode.
using FileId = std::pair<dev_t, ino_t>;

struct Entry {
  FileId file;
  HeldFolders::Hold hold;
};

struct Table {
  std::mutex mutex;
  /// Notified whenever a hold is given back.
  std::condition_variable released;
  /// Every lock taken through Lock and not yet unlocked, with the file it
  /// locks.
  std::map<leveldb::FileLock*, Entry> held;
  HeldFolders::Hold next = 1;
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
  for (const auto& [lock, entry] : table.held) {
    if (entry.file == *id) {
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
      table.held.emplace(*lock, Entry{*id, table.next++});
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
  if (status.ok() && table.held.erase(lock) != 0) {
    table.released.notify_all();
  }
  return status;
}

HeldFolders::Hold HeldFolders::NextHold() {
  Table& table = TheTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  return table.next;
}

std::vector<HeldFolders::Hold> HeldFolders::HoldsOn(const std::vector<std::string>& folders, Hold since) {
  std::vector<std::optional<FileId>> ids;
  for (const std::string& folder : folders) {
    ids.push_back(IdOf(folder + "/LOCK"));
  }
  Table& table = TheTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  std::vector<Hold> holds;
  for (const auto& [lock, entry] : table.held) {
    if (entry.hold >= since && std::find(ids.begin(), ids.end(), std::optional<FileId>(entry.file)) != ids.end()) {
      holds.push_back(entry.hold);
    }
  }
  return holds;
}

std::vector<HeldFolders::Hold> HeldFolders::StillHeld(const std::vector<Hold>& holds) {
  Table& table = TheTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  std::vector<Hold> held;
  for (const auto& [lock, entry] : table.held) {
    if (std::find(holds.begin(), holds.end(), entry.hold) != holds.end()) {
      held.push_back(entry.hold);
    }
  }
  return held;
}

bool HeldFolders::WaitForRelease(const std::vector<Hold>& holds, std::chrono::steady_clock::time_point until) {
  Table& table = TheTable();
  std::unique_lock<std::mutex> lock(table.mutex);
  return table.released.wait_until(lock, until, [&table, &holds] {
    return std::none_of(table.held.begin(), table.held.end(), [&holds](const auto& held) {
      return std::find(holds.begin(), holds.end(), held.second.hold) != holds.end();
    });
  });
}

}  // namespace tesk::cache
