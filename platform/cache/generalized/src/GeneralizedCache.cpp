/*
 * Picks one of two cache implementations from the contents of the mutable and protected folders
 * and passes calls on to it. The constructor runs ChooseCache, which classifies both paths with
 * DetectCacheType, and gives the result to CreateCache, which fills cache_. A null cache_ means
 * that nothing was built, so the forwarding methods test it first and answer false, zero, empty or
 * a precondition error. Otherwise they reach the held cache through std::visit, so both variant
 * alternatives must offer the same calls. Get and Read also count their result as a hit or a miss.
 */
#include "platform/cache/generalized/GeneralizedCache.h"

#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/optimized/StorageFiles.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {

using cache::KeyValueCache;

namespace {

constexpr const char* kGeneralizedCacheLogTag = "GeneralizedCache";

// Shared by Read and Outcome, so that calls answering with an outcome can tell a missing cache
// from a failed operation, which a bare false or null cannot.
client::ApiError NotInitialized() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Cache is not initialized");
}

// Runs after the held cache has answered; without a cache the readers return earlier and count
// nothing.
void RecordRead(bool found) {
  RecordStatistic(found ? NetworkStatisticsRecorder::kCacheHit : NetworkStatisticsRecorder::kCacheMiss, 1);
}

}  // namespace

const char* GeneralizedCache::CacheKindToString(CacheKind kind) {
  switch (kind) {
    case CacheKind::kDefaultCache:
      return "kDefaultCache";
    case CacheKind::kOptimizedCache:
      return "kOptimizedCache";
    case CacheKind::kNotExists:
      return "kNotExists";
  }
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

GeneralizedCache::CacheKind GeneralizedCache::DetectCacheType(const std::string& path) {
  if (path.empty()) {
    return CacheKind::kNotExists;
  }
  cache::FileSystemPosix files;
  if (!files.Exists(path)) {
    return CacheKind::kNotExists;
  }
  // An opener writes into a new folder before it holds the folder's lock:
  // an optimized storage makes the folder and then its marker, leveldb the
  // lock file. The lock file alone tells of no database, and the marks of
  // an optimized folder are looked for after the listing, so that a marker
  // made meanwhile still counts: a folder whose making was cut short, or is
  // under way, keeps its kind.
  const std::string separator(1, files.GetSeparator());
  bool other_files = false;
  files.IterateDirectory(
      path,
      [&](const std::string& file, std::uint64_t) {
        // For a name without a separator rfind gives npos, and npos + 1 wraps to 0, so the whole
        // string is kept; "/c/LOCK" gives "LOCK".
        const std::string name = file.substr(file.rfind(separator) + 1);
        other_files = other_files || (name != "LOCK" && name != cache::StorageFileNames::kKtzMarker);
      },
      false, false);
  // An ARCHIVES entry may have set other_files as well, so this test must come before that flag
  // decides. ARCHIVES beside CURRENT gives kOptimizedCache, CURRENT alone kDefaultCache, LOCK
  // alone kNotExists.
  if (files.Exists(path + separator + "ARCHIVES") ||
      files.Exists(path + separator + cache::StorageFileNames::kKtzMarker)) {
    return CacheKind::kOptimizedCache;
  }
  return other_files ? CacheKind::kDefaultCache : CacheKind::kNotExists;
}

// The two paths are declared before settings_, so they are copied out before the settings are
// moved. With the declarations the other way round they would be read from a moved-from object.
GeneralizedCache::GeneralizedCache(cache::GeneralizedCacheSettings settings)
    : mutable_path_(settings.disk_path_mutable.value_or(std::string())),
      protected_path_(settings.disk_path_protected.value_or(std::string())),
      settings_(std::move(settings)) {
  CreateCache(ChooseCache());
}

GeneralizedCache::~GeneralizedCache() { Close(); }

// Starts from kOptimized and departs from it only outside compatibility mode. A default folder
// beside a missing one makes a default cache; an optimized folder beside a missing one, or two
// missing ones, an optimized cache. In compatibility mode the kinds are still detected, for
// CreateCache's log line.
GeneralizedCache::Choice GeneralizedCache::ChooseCache() const {
  Choice choice{DetectCacheType(mutable_path_), DetectCacheType(protected_path_), HeldKind::kOptimized};
  if (!settings_.compatibility_mode) {
    // kNotExists agrees with either kind, so only two existing folders of unlike kinds are a
    // mismatch. The test after this one relies on it: a single default folder is enough there,
    // because an optimized partner has been ruled out here.
    if (choice.mutable_kind != choice.protected_kind && choice.mutable_kind != CacheKind::kNotExists &&
        choice.protected_kind != CacheKind::kNotExists) {
      choice.held = HeldKind::kNone;
    } else if (choice.mutable_kind == CacheKind::kDefaultCache ||
               choice.protected_kind == CacheKind::kDefaultCache) {
      choice.held = HeldKind::kDefault;
    }
  }
  return choice;
}

// Expresses cache_ in the terms of Choice::held so that DecideUnderLocks can compare the two; a
// null cache_ equals a choice of kNone.
GeneralizedCache::HeldKind GeneralizedCache::Held() const {
  if (!cache_) {
    return HeldKind::kNone;
  }
  return std::holds_alternative<cache::DefaultCache>(*cache_) ? HeldKind::kDefault : HeldKind::kOptimized;
}

void GeneralizedCache::CreateCache(const Choice& choice) {
  TESK_LOG_INFO(kGeneralizedCacheLogTag,
                "Creating cache, objects detected: mutable_path_='%s', mutable_type='%s', protected_path_='%s', "
                "protected_type='%s', compatibility_mode='%s'",
                mutable_path_.c_str(), CacheKindToString(choice.mutable_kind), protected_path_.c_str(),
                CacheKindToString(choice.protected_kind), settings_.compatibility_mode ? "true" : "false");
  // The old cache goes before its successor is made, so two of them never stand over the same
  // folders, and a mismatch leaves cache_ null instead of keeping the previous cache.
  cache_.reset();
  const cache::CacheSettings& common = settings_;
  if (choice.held == HeldKind::kNone) {
    TESK_LOG_ERROR(kGeneralizedCacheLogTag,
                   "Failed to create cache object. Mutable and protected caches type mismatch");
    return;
  }
  if (choice.held == HeldKind::kDefault) {
    cache_ = std::make_unique<HeldCache>(std::in_place_type<cache::DefaultCache>, common);
    return;
  }
  cache::OptimizedCacheSettings optimized;
  // Copies just the CacheSettings part; the other fields are set one by one. settings_ itself
  // stays whole, because a later Open may build a cache from it again.
  static_cast<cache::CacheSettings&>(optimized) = common;
  optimized.file_system = nullptr;
  optimized.inline_value_limit = 65536;
  optimized.persist_protected_keys = settings_.persist_protected_keys;
  optimized.compatibility_mode = settings_.compatibility_mode;
  optimized.storage_env = settings_.storage_env;
  cache_ = std::make_unique<HeldCache>(std::in_place_type<cache::OptimizedCache>, std::move(optimized));
}

bool GeneralizedCache::HoldsOptimizedCache() const {
  return cache_ && std::holds_alternative<cache::OptimizedCache>(*cache_);
}

bool GeneralizedCache::HoldsDefaultCache() const {
  return cache_ && std::holds_alternative<cache::DefaultCache>(*cache_);
}

bool GeneralizedCache::Clear() {
  return cache_ && std::visit([](auto& held) { return held.Clear(); }, *cache_);
}

// Keeps the closed object in cache_, so that Open can open it again and Held still tells its kind.
void GeneralizedCache::Close() {
  if (cache_) {
    std::visit([](auto& held) { held.Close(); }, *cache_);
  }
}

void GeneralizedCache::Compact() {
  if (cache_) {
    std::visit([](auto& held) { held.Compact(); }, *cache_);
  }
}

std::uint64_t GeneralizedCache::Resize(std::uint64_t max_disk_storage) {
  return cache_ ? std::visit([&](auto& held) { return held.Resize(max_disk_storage); }, *cache_) : 0;
}

std::uint64_t GeneralizedCache::Size(cache::CacheType type) const {
  return cache_ ? std::visit([&](const auto& held) { return held.Size(type); }, *cache_) : 0;
}

// A default cache takes the nullptr path and so answers kNone. Of the storage's codes only
// kNoSpaceLeft keeps its meaning; any other one becomes kCacheIO.
Error GeneralizedCache::RefusedWrite() const {
  const auto* held = cache_ ? std::get_if<cache::OptimizedCache>(cache_.get()) : nullptr;
  const std::optional<cache::CacheError> refused = held != nullptr ? held->RefusedWrite() : std::nullopt;
  if (!refused) {
    return Error::kNone;
  }
  return refused->code == cache::StorageStatus::kNoSpaceLeft ? Error::kNoSpaceLeft : Error::kCacheIO;
}

bool GeneralizedCache::Put(const std::string& key, cache::SharedBytes value, std::int64_t expiry) {
  return cache_ && std::visit([&](auto& held) { return held.Put(key, value, expiry); }, *cache_);
}

bool GeneralizedCache::Put(const std::string& key, const boost::any& value, const cache::ValueEncoder& encoder,
                           std::int64_t expiry) {
  return cache_ && std::visit([&](auto& held) { return held.Put(key, value, encoder, expiry); }, *cache_);
}

cache::SharedBytes GeneralizedCache::Get(const std::string& key) {
  if (!cache_) {
    return nullptr;
  }
  cache::SharedBytes value = std::visit([&](auto& held) { return held.Get(key); }, *cache_);
  // A null value counts as a miss whatever made it null.
  RecordRead(value != nullptr);
  return value;
}

boost::any GeneralizedCache::Get(const std::string& key, const cache::ValueDecoder& decoder) {
  if (!cache_) {
    return {};
  }
  boost::any value = std::visit([&](auto& held) { return held.Get(key, decoder); }, *cache_);
  RecordRead(!value.empty());
  return value;
}

bool GeneralizedCache::Remove(const std::string& key) {
  return cache_ && std::visit([&](auto& held) { return held.Remove(key); }, *cache_);
}

bool GeneralizedCache::RemoveKeysWithPrefix(const std::string& prefix) {
  return cache_ && std::visit([&](auto& held) { return held.RemoveKeysWithPrefix(prefix); }, *cache_);
}

bool GeneralizedCache::Contains(const std::string& key) const {
  return cache_ && std::visit([&](const auto& held) { return held.Contains(key); }, *cache_);
}

bool GeneralizedCache::Protect(const cache::KeyList& keys) {
  return cache_ && std::visit([&](auto& held) { return held.Protect(keys); }, *cache_);
}

bool GeneralizedCache::Release(const cache::KeyList& keys) {
  return cache_ && std::visit([&](auto& held) { return held.Release(keys); }, *cache_);
}

bool GeneralizedCache::IsProtected(const std::string& key) const {
  return cache_ && std::visit([&](const auto& held) { return held.IsProtected(key); }, *cache_);
}

void GeneralizedCache::Promote(const std::string& key) {
  if (cache_) {
    std::visit([&](auto& held) { held.Promote(key); }, *cache_);
  }
}

KeyValueCache::ReadResponse GeneralizedCache::Read(const std::string& key) {
  if (!cache_) {
    return NotInitialized();
  }
  ReadResponse read = std::visit([&](auto& held) { return held.Read(key); }, *cache_);
  // Any unsuccessful response counts as a miss, a storage failure as much as an absent key.
  RecordRead(read.IsSuccessful());
  return read;
}

// Takes a generic lambda, which std::visit instantiates for both caches and whose results must
// share one type. The template can be defined in this source file because its callers, the three
// methods below, are here too.
template <typename Call>
KeyValueCache::OperationOutcome GeneralizedCache::Outcome(Call&& call) {
  if (!cache_) {
    return NotInitialized();
  }
  return std::visit(std::forward<Call>(call), *cache_);
}

KeyValueCache::OperationOutcome GeneralizedCache::Write(const std::string& key, const cache::SharedBytes& value,
                                                        std::int64_t expiry) {
  return Outcome([&](auto& held) { return held.Write(key, value, expiry); });
}

KeyValueCache::OperationOutcome GeneralizedCache::Delete(const std::string& key) {
  return Outcome([&](auto& held) { return held.Delete(key); });
}

KeyValueCache::OperationOutcome GeneralizedCache::DeleteByPrefix(const std::string& prefix) {
  return Outcome([&](auto& held) { return held.DeleteByPrefix(prefix); });
}

}  // namespace tesk::quellan::datastore
