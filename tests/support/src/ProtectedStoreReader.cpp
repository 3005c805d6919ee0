#include "tests/support/ProtectedStoreReader.h"

#include <utility>

#include "mapsdk/catalog/UpdateRepository.h"
#include "platform/cache/GeneralizedCacheSettings.h"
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
    return failed(opened);
  }
  auto answer = read(store);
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

}  // namespace tesk::test
