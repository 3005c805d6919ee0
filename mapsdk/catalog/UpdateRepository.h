#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/JournalText.h"
#include "platform/cache/KeyValueCache.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

class GeneralizedCache;

/// Reads and writes the catalog-state records kept in a cache: the offline
/// and previous versions of a catalog, the release timestamp of a catalog
/// version, the political view, and the installed-regions journal with its
/// backup. Keys come from UpdateRepositoryKeys.h; numbers are stored as
/// decimal text, the journals as compact JSON (JournalText.h), all without
/// expiry.
///
/// A stateless adapter over a cache that it does not own: build one around
/// the cache, call an operation or two and drop it; the cache must outlive it.
/// T is AbstractCacheHelper, cache::KeyValueCache or GeneralizedCache. Only
/// the helper instance may change the cache, and only while the helper is
/// locked (else kPreconditionFailed). The key-value instances only read:
/// their writes and removals log the fatal line "Write operations without
/// CacheHelper are forbidden", answer kForbidden and leave the cache as it
/// is; the process goes on.
///
/// No lock of its own; usable from any thread under the cache's own locking.
/// A read-modify-write of the journal is serialised by its callers.
/// Failures are answered as values; nothing throws.
template <typename T>
class UpdateRepository {
 public:
  using CompareResponse = client::ApiResponse<bool, Error>;

  explicit UpdateRepository(T* cache) : cache_(cache) {}
  virtual ~UpdateRepository() = default;

  virtual Error PutPoliticalView(const std::string& political_view);
  virtual Error PutVersion(const std::string& vkn, std::int64_t version, VersionKind kind);
  virtual std::optional<std::string> GetPoliticalView();
  /// None when the record is missing or holds no decimal number (a number
  /// that ends early, as in " 42abc", reads as far as it goes).
  virtual std::optional<std::int64_t> GetVersion(const std::string& vkn, VersionKind kind);
  /// Removes the offline-version record; the previous version stays.
  virtual Error ClearVersion(const std::string& vkn);
  virtual Error PutJournal(const journal::CommonJournal& journal);
  virtual Error PutJournalBackup(const journal::JournalBackup& backup);
  /// The journal, the cache's error for a missing record (kNotFound), or
  /// kInvalidData for text that does not read; an empty journal with errors.
  virtual JournalResponse GetJournal();
  virtual JournalBackupResponse GetJournalBackup();
  virtual bool HasJournal();
  virtual bool HasJournalBackup();
  virtual Error RemoveJournalBackup();
  /// Whether the journal equals the journal part of its backup (the update
  /// record is not compared); kPreconditionFailed when either does not read.
  virtual CompareResponse CompareJournalWithBackup();
  virtual std::optional<std::int64_t> GetReleaseTimestamp(const std::string& vkn, std::int64_t version);
  virtual Error RemoveReleaseTimestamp(const std::string& vkn, std::int64_t version);

 private:
  T* cache_;
};

/// Stores the text's bytes through the helper: kNone, kPreconditionFailed
/// while the helper is not locked, else the mapped error of the write.
Error WriteCacheValue(AbstractCacheHelper& cache, const std::string& key, const std::string& value);

/// Removes the key through the helper, answering as WriteCacheValue does.
Error RemoveCacheValue(AbstractCacheHelper& cache, const std::string& key);

/// Refused: logs the fatal line and answers kForbidden; the cache is untouched.
Error WriteCacheValue(cache::KeyValueCache& cache, const std::string& key, const std::string& value);

/// Refused like the key-value WriteCacheValue.
Error RemoveCacheValue(cache::KeyValueCache& cache, const std::string& key);

extern template class UpdateRepository<AbstractCacheHelper>;
extern template class UpdateRepository<cache::KeyValueCache>;
extern template class UpdateRepository<GeneralizedCache>;

}  // namespace tesk::quellan::datastore
