/*
 * Reads one partition of a layer and answers with a blob that passed its checks or with an error.
 * Try looks up the partition's metadata, fetches the blob for it and puts the answer through
 * CheckedBlob. A damaged answer sends Try round once more from the metadata lookup, since the
 * metadata itself may be what is stale. The catalog is held by reference in both callbacks, so it
 * must outlive the read.
 */
#include "mapsdk/catalog/CheckedPartitionRead.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

namespace dsr = dataservice::read;

constexpr char kCheckedPartitionReadLogTag[] = "CheckedPartitionRead";
constexpr char kUnreadableMessage[] = "Downloaded data does not read";

// The sum is taken before MoveResult empties the response. An error carries it too, so a failed
// read still reports the traffic of its metadata lookup.
dsr::DataResponse WithMetadataStatistics(dsr::DataResponse response, const client::NetworkStatistics& metadata) {
  const client::NetworkStatistics total = metadata + response.GetPayload();
  if (response.IsSuccessful()) {
    return dsr::DataResponse(response.MoveResult(), total);
  }
  return dsr::DataResponse(response.GetError(), total);
}

// The blob checked against its metadata, then for its content; one that
// fails either check is out of the cache with its metadata.
dsr::DataResponse CheckedBlob(Catalog& catalog, const CheckedPartitionRead& request,
                               const dsr::model::Partition& metadata, dsr::DataResponse answer) {
  dsr::DataResponse response =
      DownloadedBlobCheck::CheckPartitionBlob(catalog, request.layer, metadata, std::move(answer));
  if (!response.IsSuccessful()) {
    return response;
  }
  // The caller's content check sees only a blob that did not contradict its metadata.
  if (request.readable(response.GetResult())) {
    return response;
  }
  TESK_LOG_WARNING(kCheckedPartitionReadLogTag,
                   "%s, dropped, vkn='%s', layer=%s, partition=%s, data_handle=%s", kUnreadableMessage,
                   catalog.GetVkn().ToString().c_str(), request.layer.c_str(), request.partition.c_str(),
                   metadata.GetDataHandle().c_str());
  // Deleted before the error goes back, so that the second read does not meet the same cached
  // blob. The error built below is a kInvalidResponse, which IsDamagedAnswer accepts.
  catalog.DeletePartitionFromCache(request.layer, request.partition);
  return dsr::DataResponse(UnreadableDataError(request.layer + "/" + request.partition), response.GetPayload());
}

// Start passes true for may_try_again and the repeat passes false, which bounds a read to two
// rounds even if the service keeps sending damaged data.
void Try(Catalog& catalog, std::shared_ptr<const CheckedPartitionRead> request, client::CancellationContext context,
         CheckedPartitionRead::Callback callback, bool may_try_again) {
  // Copied out first: the call below moves request into the lambda, and the order in which
  // arguments are evaluated is unspecified, so reading request-> there could meet a null pointer.
  const std::string layer = request->layer;
  const std::vector<std::string> ids{request->partition};
  const client::FetchOptions fetch_option = request->fetch_option;
  catalog.GetPartitions(
      layer, ids, fetch_option, context,
      [&catalog, request = std::move(request), context, callback = std::move(callback),
       may_try_again](dsr::PartitionsResponse listed) mutable {
        if (!listed.IsSuccessful()) {
          callback(dsr::DataResponse(listed.GetError(), listed.GetPayload()));
          return;
        }
        const auto& partitions = listed.GetResult().GetPartitions();
        const auto found = std::find_if(partitions.begin(), partitions.end(), [&request](const auto& partition) {
          return partition.GetPartition() == request->partition;
        });
        if (found == partitions.end()) {
          callback(dsr::DataResponse(client::ApiError(client::ErrorCode::kNotFound, "Partition not found"),
                                      listed.GetPayload()));
          return;
        }
        // A copy, because found points into listed, which is not kept for the second callback.
        const dsr::model::Partition metadata = *found;
        const client::NetworkStatistics statistics = listed.GetPayload();
        catalog.GetPartitionData(
            request->layer, metadata, request->fetch_option, context,
            [&catalog, request, metadata, context, callback = std::move(callback), may_try_again,
             statistics](dsr::DataResponse answer) mutable {
              dsr::DataResponse response = CheckedBlob(catalog, *request, metadata, std::move(answer));
              // A cache-only read is not repeated, as it may not download a replacement for what
              // was dropped.
              if (!response.IsSuccessful() && may_try_again && request->fetch_option != client::CacheOnly &&
                  IsDamagedAnswer(response.GetError())) {
                TESK_LOG_INFO(kCheckedPartitionReadLogTag, "Reading again, vkn='%s', layer=%s, partition=%s",
                              catalog.GetVkn().ToString().c_str(), request->layer.c_str(), request->partition.c_str());
                // The callback is moved into the second round, so this path has to return: falling
                // through would call an emptied callback.
                Try(catalog, std::move(request), std::move(context), std::move(callback), false);
                return;
              }
              callback(WithMetadataStatistics(std::move(response), statistics));
            });
      });
}

}  // namespace

// The request is copied into shared ownership, so this object may be gone before the answer
// arrives.
void CheckedPartitionRead::Start(Catalog& catalog, client::CancellationContext context, Callback callback) const {
  Try(catalog, std::make_shared<const CheckedPartitionRead>(*this), std::move(context), std::move(callback), true);
}

client::ApiError UnreadableDataError(const std::string& what) {
  return client::ApiError(client::ErrorCode::kInvalidResponse, std::string(kUnreadableMessage) + ": " + what);
}

// Decides what is worth a second read. Any kInvalidResponse counts, which takes in both unreadable
// content and a download stopped for its size; other errors, such as a failed connection, go
// straight to the caller.
bool IsDamagedAnswer(const client::ApiError& error) {
  return IsDataMismatch(error) || error.GetErrorCode() == client::ErrorCode::kInvalidResponse ||
         DownloadedBlobCheck::IsUnknownDataHandle(error);
}

}  // namespace tesk::quellan::datastore
