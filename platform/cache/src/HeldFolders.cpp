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
  /// The watches not forgotten yet, each with its folders and holds.
  struct Watched {
    /// The lock files, and what each is (none until it exists).
    std::vector<std::string> lock_files;
    std::vector<std::optional<FileId>> files;
    std::vector<HeldFolders::Hold> holds;
    bool ended = false;
  };
  std::map<HeldFolders::Watch, Watched> watches;
  HeldFolders::Watch next_watch = 1;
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

/// Called with the table's mutex held.
bool AnyHeld(const Table& table, const std::vector<HeldFolders::Hold>& holds) {
  return std::any_of(table.held.begin(), table.held.end(), [&holds](const auto& held) {
    return std::find(holds.begin(), holds.end(), held.second.hold) != holds.end();
  });
}

/// Whether `watched` covers the lock file `id`; a lock file that did not
/// exist when the watch began is looked at again. Called with the table's
/// mutex held.
bool Watches(Table::Watched& watched, const FileId& id) {
  for (std::size_t i = 0; i < watched.files.size(); ++i) {
    if (!watched.files[i]) {
      watched.files[i] = IdOf(watched.lock_files[i]);
    }
    if (watched.files[i] == id) {
      return true;
    }
  }
  return false;
}

/// Marks the watches whose holds are all given back as ended. Called with
/// the table's mutex held.
void EndReleasedWatches(Table& table) {
  for (auto& [watch, watched] : table.watches) {
    if (!watched.ended && !AnyHeld(table, watched.holds)) {
      watched.ended = true;
    }
  }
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
      const Hold hold = table.next++;
      table.held.emplace(*lock, Entry{*id, hold});
      for (auto& [watch, watched] : table.watches) {
        if (!watched.ended && Watches(watched, *id)) {
          watched.holds.push_back(hold);
        }
      }
    } catch (...) {
      // Out of memory: a lock the table does not know would never be given
      // back.
      table.held.erase(*lock);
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
    EndReleasedWatches(table);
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

HeldFolders::Watch HeldFolders::WatchHolds(const std::vector<std::string>& folders, Hold since) {
  Table::Watched watched;
  for (const std::string& folder : folders) {
    watched.lock_files.push_back(folder + "/LOCK");
    watched.files.push_back(IdOf(watched.lock_files.back()));
  }
  Table& table = TheTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  for (const auto& [lock, entry] : table.held) {
    if (entry.hold >= since &&
        std::find(watched.files.begin(), watched.files.end(), std::optional<FileId>(entry.file)) !=
            watched.files.end()) {
      watched.holds.push_back(entry.hold);
    }
  }
  if (watched.holds.empty()) {
    return 0;
  }
  const Watch watch = table.next_watch++;
  table.watches.emplace(watch, std::move(watched));
  return watch;
}

bool HeldFolders::WaitForWatches(std::span<const Watch> watches, std::chrono::steady_clock::time_point until) {
  Table& table = TheTable();
  std::unique_lock<std::mutex> lock(table.mutex);
  return table.released.wait_until(lock, until, [&table, &watches] {
    return std::all_of(watches.begin(), watches.end(), [&table](Watch watch) {
      const auto it = table.watches.find(watch);
      return it == table.watches.end() || it->second.ended;
    });
  });
}

std::vector<HeldFolders::Watch> HeldFolders::TakeEnded(const std::vector<Watch>& watches) {
  Table& table = TheTable();
  const std::lock_guard<std::mutex> guard(table.mutex);
  std::vector<Watch> ended;
  for (const Watch watch : watches) {
    const auto it = table.watches.find(watch);
    if (it == table.watches.end() || it->second.ended) {
      ended.push_back(watch);
      if (it != table.watches.end()) {
        table.watches.erase(it);
      }
    }
  }
  return ended;
}

}  // namespace tesk::cache
