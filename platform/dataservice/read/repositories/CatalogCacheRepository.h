#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/cache/KeyValueCache.h"
#include "platform/core/client/VKN.h"
#include "platform/dataservice/read/model/VersionResponse.h"

namespace tesk::dataservice::read::repository {

/// Reads and writes a catalog's cached latest version and clears the
/// catalog's records. Without a cache it stores nothing and finds nothing.
class CatalogCacheRepository {
 public:
  CatalogCacheRepository(const client::VKN& catalog, std::shared_ptr<cache::KeyValueCache> cache,
                         std::chrono::seconds default_expiry = std::chrono::seconds::max());

  /// Stores the version as `{"version":<n>}`; the cache's result.
  bool PutVersion(const model::VersionResponse& version);
  /// The cached version; a record that is not a JSON object reads as 0.
  std::optional<model::VersionResponse> GetVersion();
  /// Removes the catalog's records (the cache keeps protected ones).
  bool Clear();

 private:
  client::VKN catalog_;
  std::shared_ptr<cache::KeyValueCache> cache_;
  std::chrono::seconds default_expiry_;
};

}  // namespace tesk::dataservice::read::repository
