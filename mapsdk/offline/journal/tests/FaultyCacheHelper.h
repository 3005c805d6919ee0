#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/catalog/tests/MemoryCacheHelper.h"

namespace tesk::test {

/// A memory cache helper whose lock and reads fail while a test says so.
class FaultyCacheHelper : public MemoryCacheHelper {
 public:
  /// Lock answers this error (the count stays 0) while set.
  std::optional<quellan::datastore::Error> lock_error;
  /// Reads answer this error while set.
  std::optional<client::ErrorCode> read_error;
  int lock_calls = 0;
  int release_calls = 0;

  ReadResponse Read(const std::string& key) override {
    if (read_error) {
      return client::ApiError(*read_error, "Injected read error");
    }
    return MemoryCacheHelper::Read(key);
  }
  quellan::datastore::Error Lock() override {
    ++lock_calls;
    return lock_error ? *lock_error : MemoryCacheHelper::Lock();
  }
  void Release() override {
    ++release_calls;
    MemoryCacheHelper::Release();
  }

  /// The stored journal text, or none.
  std::optional<std::string> StoredJournal() {
    const auto bytes = Cache().Get(quellan::datastore::kInstalledRegionsKey);
    if (!bytes) {
      return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
  }

  /// Stores a journal text as if an earlier run had.
  void StoreJournal(const std::string& text) {
    Cache().Put(quellan::datastore::kInstalledRegionsKey,
                std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end()),
                cache::KeyValueCache::kDefaultExpiry);
  }
};

}  // namespace tesk::test
