#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/dataservice/read/DataRequest.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/TileRequest.h"
#include "platform/dataservice/read/model/Partition.h"
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"

namespace tesk::dataservice::read::repository {

/// The blobs of a versioned layer: from the cache when the fetch option
/// allows, else downloaded once for all identical concurrent reads of one
/// client, stored, and removed from the cache on an HTTP 403. Short-lived;
/// every call is synchronous.
class DataRepository {
 public:
  DataRepository(client::VKN catalog, client::TeskClientSettings settings,
                 std::shared_ptr<client::ApiLookupClient> lookup_client, NamedMutexStorage mutex_storage);

  /// The blob of a partition whose metadata the caller holds.
  DataResponse GetBlobData(const std::string& layer_id, const std::string& service,
                           const model::Partition& partition, client::FetchOptions fetch_option,
                           const std::optional<std::string>& billing_tag, client::CancellationContext context,
                           bool fail_on_cache_write_error);
  /// The blob named by data handle or by partition id.
  DataResponse GetVersionedData(const std::string& layer_id, const DataRequest& request, std::int64_t version,
                                client::CancellationContext context, bool fail_on_cache_write_error);
  /// The blob of a tile, found through the quad-tree index.
  DataResponse GetVersionedDataTile(const std::string& layer_id, const TileRequest& request, std::int64_t version,
                                    client::CancellationContext context);

 private:
  client::VKN catalog_;
  client::TeskClientSettings settings_;
  std::shared_ptr<client::ApiLookupClient> lookup_client_;
  NamedMutexStorage mutex_storage_;
};

}  // namespace tesk::dataservice::read::repository
