#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/cache/KeyValueCache.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/VKN.h"
#include "platform/dataservice/read/DataServiceResponses.h"

namespace tesk::dataservice::read::repository {

/// The cached blobs of a catalog's layers, one record per data handle and no
/// catalog version in the key. Short-lived and stateless; without a cache it
/// stores nothing and finds nothing.
class DataCacheRepository {
 public:
  using OperationOutcome = client::ApiResponse<client::ApiNoResult, client::ApiError>;

  DataCacheRepository(const client::VKN& catalog, std::shared_ptr<cache::KeyValueCache> cache,
                      std::chrono::seconds default_expiry = std::chrono::seconds::max());

  OperationOutcome Put(const model::Data& data, const std::string& layer_id, const std::string& data_handle);
  std::optional<model::Data> Get(const std::string& layer_id, const std::string& data_handle);
  bool IsCached(const std::string& layer_id, const std::string& data_handle) const;
  void Promote(const std::string& layer_id, const std::string& data_handle);
  /// Removes the record, its expiry record and any key that extends it.
  OperationOutcome Clear(const std::string& layer_id, const std::string& data_handle);

 private:
  std::string Key(const std::string& layer_id, const std::string& data_handle) const;

  std::string vkn_;
  std::shared_ptr<cache::KeyValueCache> cache_;
  std::int64_t default_expiry_;
};

}  // namespace tesk::dataservice::read::repository
