/*
 * Opens the one cache that the manager's catalogs share, hands it out, and keeps a record in it of
 * the previous version of each vkn. The cache, its helper and the wrapper around both are set
 * together under the manager's lock, and only once; before that the getters return null. When a
 * catalog is added, the open versions are compared with the stored record to find the version
 * whose data may be patched from. That comparison runs under the lock its caller already holds.
 */
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <utility>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/NonBlockableCache.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kCatalogManagerCachesLogTag[] = "CatalogManager";

// Stores the number as its decimal digits without a terminator: 120 becomes the three bytes '1',
// '2', '0'.
cache::SharedBytes DecimalBytes(std::int64_t value) {
  const std::string text = std::to_string(value);
  return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

}  // namespace

// Does nothing once a cache is there and then answers kNone, whatever the first call returned. An
// error does not always mean that there is no cache: apart from the two kinds that return early,
// the cache is kept and the error is passed on with it.
Error CatalogManager::CreateCaches() {
  std::unique_lock lock(lock_);
  if (cache_) {
    return Error::kNone;
  }
  cache::GeneralizedCacheSettings cache_settings;
  // The cast assigns only the base part of the settings; the two fields below belong to the
  // derived type and are set separately.
  static_cast<cache::CacheSettings&>(cache_settings) = settings_.cache_settings;
  cache_settings.compatibility_mode = settings_.compatibility_mode;
  cache_settings.persist_protected_keys = settings_.optimized_cache_flag;
  auto cache = std::make_shared<GeneralizedCache>(std::move(cache_settings));
  const Error error = cache->Open();
  // Taken before the early return, so that the reason can also be read after a failed open.
  cache_open_failure_reason_ = cache->OpenFailureReason();
  // Set here but not cleared by a later successful open; that is left to
  // SetProtectedCacheCorrupted.
  if (error == Error::kProtectedCacheCorrupted) {
    SetProtectedCacheCorrupted(true);
  }
  // Unopened: a folder the storage could not use, or an open that ran out
  // of memory (kUnknown); a later call tries again.
  if (error == Error::kCacheIO || error == Error::kUnknown) {
    return error;
  }
  cache_ = std::move(cache);
  cache_helper_ = CreateCacheHelper(cache_, settings_);
  // The catalogs share this cache and may outlive the manager (a removed
  // catalog belongs to whoever removed it): it keeps what it points to.
  non_blockable_cache_ = std::shared_ptr<NonBlockableCache>(
      new NonBlockableCache(cache_.get(), cache_helper_.get()),
      [cache = cache_, helper = cache_helper_](NonBlockableCache* non_blockable) { delete non_blockable; });
  return error;
}

std::string CatalogManager::CacheOpenFailureReason() const {
  std::shared_lock lock(lock_);
  return cache_open_failure_reason_;
}

std::shared_ptr<CacheHelper> CatalogManager::CreateCacheHelper(std::shared_ptr<GeneralizedCache> cache,
                                                               const DataStoreServerSettings& settings) {
  return std::make_shared<CacheHelper>(std::move(cache), settings, 0);
}

bool CatalogManager::ClearCache() {
  // Read under the lock: CreateCaches may be setting it.
  const std::shared_ptr<GeneralizedCache> cache = GetGeneralizedCache();
  // Clears outside the lock; the local pointer keeps the cache alive meanwhile. Without a cache
  // the answer is false.
  return cache ? cache->Clear() : false;
}

// Takes the lock itself, so code that already holds it has to use the member directly.
std::shared_ptr<GeneralizedCache> CatalogManager::GetGeneralizedCache() {
  std::unique_lock lock(lock_);
  return cache_;
}

std::shared_ptr<CacheHelper> CatalogManager::GetCacheHelper() {
  std::unique_lock lock(lock_);
  return cache_helper_;
}

// The flag is atomic and needs no lock, which lets CreateCaches call this while it holds the lock.
void CatalogManager::SetProtectedCacheCorrupted(bool corrupted) { protected_cache_corrupted_.store(corrupted); }

bool CatalogManager::IsProtectedCacheCorrupted() { return protected_cache_corrupted_.load(); }

// The caller has to hold the lock, as the table is read without taking it. The bound itself is
// excluded: with 5, 7 and 9 open, no bound gives 9 and a bound of 9 gives 7. Nothing that matches
// gives nullopt.
std::optional<std::int64_t> CatalogManager::NewestOpenVersion(const client::VKN& vkn,
                                                              std::optional<std::int64_t> below) const {
  std::optional<std::int64_t> newest;
  for (const auto& [handle, catalog] : catalogs_) {
    if (!(catalog->GetVkn() == vkn)) {
      continue;
    }
    const std::int64_t version = catalog->GetVersion();
    if (below && version >= *below) {
      continue;
    }
    if (!newest || version > *newest) {
      newest = version;
    }
  }
  return newest;
}

// Answers the version to patch from, or nullopt if there is none, and brings the stored record up
// to date where needed. Needs an open cache and the lock held by the caller.
std::optional<std::int64_t> CatalogManager::UpdatePreviousCatalogVersion(const std::string& vkn,
                                                                         std::int64_t latest_version,
                                                                         std::int64_t added_version) {
  const client::VKN parsed = client::VKN::FromString(vkn);
  const std::string vkn_text = parsed.ToString();
  const std::optional<std::int64_t> newest = NewestOpenVersion(parsed, std::nullopt);
  const std::int64_t current = newest.value_or(added_version);
  // The second newest open version, which is the candidate to replace the record.
  const std::optional<std::int64_t> older = newest ? NewestOpenVersion(parsed, current) : std::nullopt;
  const std::optional<std::int64_t> cached =
      UpdateRepository<GeneralizedCache>(cache_.get()).GetVersion(vkn_text, VersionKind::kPrevious);

  std::optional<std::int64_t> answer;
  std::optional<std::int64_t> to_write;
  if (cached) {
    // With 7 and 9 open, a record of 5 is replaced by 7, while a record of 8 stays and is answered
    // without a write.
    if (older && *older > *cached) {
      answer = older;
      to_write = older;
    } else {
      answer = cached;
    }
  } else if (latest_version < current) {
    answer = latest_version;
    to_write = latest_version;
  } else {
    // There is nothing to patch from now, so the answer stays empty, but the record is started for
    // later. If 9 is stored here and 10 is added next, 9 is the answer then.
    to_write = current;
  }
  if (!to_write) {
    return answer;
  }

  TESK_LOG_INFO(kCatalogManagerCachesLogTag,
                "Updating previous catalog version, vkn='%s', version_to_write=%lld, cached_previous_version=%lld, "
                "current_latest_version=%lld, latest_version=%lld",
                vkn_text.c_str(), static_cast<long long>(*to_write), static_cast<long long>(cached.value_or(-1)),
                static_cast<long long>(current), static_cast<long long>(latest_version));
  const std::string key = MakeVersionKey(VersionKind::kPrevious, vkn_text);
  if (!cache_->IsProtected(key)) {
    const cache::KeyList keys{key};
    // A failed protection is only logged, and the record is written regardless.
    if (!cache_->Protect(keys) && logging::Log::IsEnabled(logging::Level::kWarning, kCatalogManagerCachesLogTag)) {
      std::ostringstream line;
      line << "Protect(" << keys << ") failed, vkn_str=" << vkn_text;
      TESK_LOG_WARNING(kCatalogManagerCachesLogTag, "%s", line.str().c_str());
    }
  }
  // The largest possible expiry keeps the record from running out. A failed write does not change
  // the answer, so this add can still patch; only the stored record stays behind.
  if (!cache_->Put(key, DecimalBytes(*to_write), std::numeric_limits<std::int64_t>::max())) {
    TESK_LOG_ERROR(kCatalogManagerCachesLogTag, "Failed to update previous catalog version, vkn='%s'",
                   vkn_text.c_str());
  }
  return answer;
}

}  // namespace tesk::quellan::datastore
