#include "platform/cache/generalized/GeneralizedCache.h"

#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "platform/cache/FileSystemPosix.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {

using cache::KeyValueCache;

namespace {

constexpr const char* kGeneralizedCacheLogTag = "GeneralizedCache";

client::ApiError NotInitialized() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Cache is not initialized");
}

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
  return "Unknown";
}

GeneralizedCache::CacheKind GeneralizedCache::DetectCacheType(const std::string& path) {
  if (path.empty()) {
    return CacheKind::kNotExists;
  }
  cache::FileSystemPosix files;
  if (files.Exists(path + files.GetSeparator() + "ARCHIVES")) {
    return CacheKind::kOptimizedCache;
  }
  if (!files.Exists(path)) {
    return CacheKind::kNotExists;
  }
  bool empty = true;
  files.IterateDirectory(path, [&empty](const std::string&, std::uint64_t) { empty = false; }, false, false);
  return empty ? CacheKind::kNotExists : CacheKind::kDefaultCache;
}

GeneralizedCache::GeneralizedCache(cache::GeneralizedCacheSettings settings)
    : mutable_path_(settings.disk_path_mutable.value_or(std::string())),
      protected_path_(settings.disk_path_protected.value_or(std::string())) {
  CreateCache(settings);
}

GeneralizedCache::~GeneralizedCache() { Close(); }

void GeneralizedCache::CreateCache(const cache::GeneralizedCacheSettings& settings) {
  const CacheKind mutable_kind = DetectCacheType(mutable_path_);
  const CacheKind protected_kind = DetectCacheType(protected_path_);
  TESK_LOG_INFO(kGeneralizedCacheLogTag,
                "Creating cache, objects detected: mutable_path_='%s', mutable_type='%s', protected_path_='%s', "
                "protected_type='%s', compatibility_mode='%s'",
                mutable_path_.c_str(), CacheKindToString(mutable_kind), protected_path_.c_str(),
                CacheKindToString(protected_kind), settings.compatibility_mode ? "true" : "false");
  const cache::CacheSettings& common = settings;
  if (!settings.compatibility_mode) {
    if (mutable_kind != protected_kind && mutable_kind != CacheKind::kNotExists &&
        protected_kind != CacheKind::kNotExists) {
      TESK_LOG_ERROR(kGeneralizedCacheLogTag,
                     "Failed to create cache object. Mutable and protected caches type mismatch");
      return;
    }
    if (mutable_kind == CacheKind::kDefaultCache || protected_kind == CacheKind::kDefaultCache) {
      cache_ = std::make_unique<HeldCache>(std::in_place_type<cache::DefaultCache>, common);
      return;
    }
  }
  cache::OptimizedCacheSettings optimized;
  static_cast<cache::CacheSettings&>(optimized) = common;
  optimized.file_system = nullptr;
  optimized.inline_value_limit = 65536;
  optimized.persist_protected_keys = settings.persist_protected_keys;
  optimized.compatibility_mode = settings.compatibility_mode;
  optimized.storage_env = settings.storage_env;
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
  RecordRead(read.IsSuccessful());
  return read;
}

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
