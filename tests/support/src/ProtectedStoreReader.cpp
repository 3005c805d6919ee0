/*
 * Reads a protected store from disk along two paths. The repository and key questions open the
 * folder read-only through the cache, take one answer and close it again, so nothing but the path
 * lasts between calls. The raw key listing opens a temporary copy with LevelDB directly. A failed
 * open folds into an error response, false, an empty optional or an empty list.
 */
#include "tests/support/ProtectedStoreReader.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include <leveldb/db.h>

#include "mapsdk/catalog/UpdateRepository.h"
#include "platform/cache/GeneralizedCacheSettings.h"
#include "platform/cache/ReservedKeys.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace tesk::test {

using quellan::datastore::Error;
using quellan::datastore::GeneralizedCache;
using quellan::datastore::UpdateRepository;

namespace {

/// Opens `path` read-only as the only storage of a cache, and calls `read`
/// with the opened cache, `failed` with the open's error otherwise.
template <typename Read, typename Failed>
auto WithCache(const std::string& path, Read read, Failed failed) {
  cache::GeneralizedCacheSettings settings;
  settings.disk_path_protected = path;
  settings.open_options = cache::kOpenReadOnly;
  settings.max_memory_cache_size = 0;
  GeneralizedCache store(settings);
  const Error opened = store.Open();
  if (opened != Error::kNone) {
    // The return type is deduced from both returns, so `failed` must give exactly the type `read`
    // gives; callers therefore build an empty std::optional and not std::nullopt.
    return failed(opened);
  }
  auto answer = read(store);
  // The answer leaves after the cache is closed, so `read` must not return anything that points
  // into it.
  store.Close();
  return answer;
}

/// WithCache with a repository over the opened cache.
template <typename Read, typename Failed>
auto WithStore(const std::string& path, Read read, Failed failed) {
  return WithCache(
      path,
      [&read](GeneralizedCache& store) {
        UpdateRepository<GeneralizedCache> repository(&store);
        return read(repository);
      },
      failed);
}

}  // namespace

ProtectedStoreReader::ProtectedStoreReader(std::string protected_path) : path_(std::move(protected_path)) {}

quellan::datastore::JournalResponse ProtectedStoreReader::ReadJournal() const {
  return WithStore(
      path_, [](auto& repository) { return repository.GetJournal(); },
      [](Error error) { return quellan::datastore::JournalResponse(error); });
}

quellan::datastore::JournalBackupResponse ProtectedStoreReader::ReadBackup() const {
  return WithStore(
      path_, [](auto& repository) { return repository.GetJournalBackup(); },
      [](Error error) { return quellan::datastore::JournalBackupResponse(error); });
}

// False also when the store can't be opened, so it doesn't by itself prove the backup absent.
bool ProtectedStoreReader::HasBackup() const {
  return WithStore(
      path_, [](auto& repository) { return repository.HasJournalBackup(); }, [](Error) { return false; });
}

std::optional<std::int64_t> ProtectedStoreReader::ReadOfflineVersion(const std::string& vkn) const {
  return WithStore(
      path_, [&vkn](auto& repository) { return repository.GetVersion(vkn, quellan::datastore::VersionKind::kOffline); },
      [](Error) { return std::optional<std::int64_t>(); });
}

std::optional<std::string> ProtectedStoreReader::ReadPoliticalView() const {
  return WithStore(
      path_, [](auto& repository) { return repository.GetPoliticalView(); },
      [](Error) { return std::optional<std::string>(); });
}

bool ProtectedStoreReader::HasKey(const std::string& key) const {
  return WithCache(
      path_, [&key](GeneralizedCache& store) { return store.Contains(key); }, [](Error) { return false; });
}

// Lists the keys in LevelDB's order. The string behind `protected_keys` is left as it was when the
// reserved key isn't found.
std::vector<std::string> ProtectedStoreReader::IndexKeys(std::string* protected_keys) const {
  std::string pattern = (std::filesystem::temp_directory_path() / "tesk-index-copy-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `pattern` names the new folder afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return {};
  }
  // Opening a LevelDB folder replays its log and writes files, so the work is done on a copy.
  const std::filesystem::path copy = pattern;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
    if (entry.is_regular_file()) {
      std::filesystem::copy_file(entry.path(), copy / entry.path().filename(), ignored);
    }
  }
  std::filesystem::remove(copy / "LOCK", ignored);
  std::vector<std::string> keys;
  // The defaults don't create a missing database: if nothing was copied, the open fails and the
  // list stays empty.
  leveldb::Options options;
  leveldb::DB* opened = nullptr;
  if (leveldb::DB::Open(options, copy.string(), &opened).ok()) {
    // Declared before the iterator so that it is destroyed after it, as LevelDB requires; both are
    // gone before the folder is removed.
    const std::unique_ptr<leveldb::DB> db(opened);
    const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      keys.push_back(it->key().ToString());
      if (protected_keys != nullptr && it->key().ToString() == cache::ReservedKeys::kProtectedDataKey) {
        *protected_keys = it->value().ToString();
      }
    }
  }
  std::filesystem::remove_all(copy, ignored);
  return keys;
}

}  // namespace tesk::test
