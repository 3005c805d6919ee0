#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/cache/KeyValueCache.h"
#include "platform/core/client/VKN.h"

namespace tesk::client {

/// The disk-cache records of lookup answers: one base URL per service and
/// version of a catalog, under "<catalog>::<service>::<version>::api". Without
/// a cache every read misses and every write is dropped.
class ApiCacheRepository {
 public:
  ApiCacheRepository(const VKN& resource, std::shared_ptr<cache::KeyValueCache> cache);

  /// Stores the base URL for `max_age` seconds, or an hour without one. An
  /// empty base URL is not stored; the outcome of the write is ignored.
  void Put(const std::string& service, const std::string& version, const std::string& service_url,
           const std::optional<std::int32_t>& max_age);

  /// The stored base URL; none when nothing (or an empty URL) is stored.
  std::optional<std::string> Get(const std::string& service, const std::string& version);

 private:
  std::string catalog_;
  std::shared_ptr<cache::KeyValueCache> cache_;
};

}  // namespace tesk::client
