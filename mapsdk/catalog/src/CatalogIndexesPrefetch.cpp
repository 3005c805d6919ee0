/*
 * Brings the index partitions of the named indexes into the cache without handing their contents
 * to the caller. Control runs through asynchronous steps: the metadata request, a filter that
 * drops what needs no download, then one blob request per remaining partition. The blob answers
 * meet in one shared, locked state, and the answer that brings its count to zero calls the
 * callback. The version read at the start goes through the later steps, so they work on that one
 * even if the catalog moves on.
 */
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "mapsdk/catalog/CatalogIndexes.h"
#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/catalog/src/IndexPrefetchError.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/Atomic.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr const char* kPrefetchLogTag = "CatalogIndexes";
constexpr const char* kPrefetchLayer = "index";

// The downloads of one prefetch call: how many are outstanding and the error
// to answer.
struct PrefetchState {
  // Set to the number of requests before the first is sent and lowered once per answer, whether it
  // succeeded or failed.
  std::uint64_t outstanding = 0;
  // Empty as long as no answer has left an error to report; the prefetch then ends in success.
  std::optional<client::ApiError> error;
};

}  // namespace

// The lambda captures `this` as a plain pointer, so this object has to outlive the request. It
// keeps its own copies of the names and the context, as both are needed again once the metadata is
// there.
void CatalogIndexes::PrefetchIndexes(const std::vector<std::string>& names, client::CancellationContext context,
                                     Callback<PrefetchResponse> callback) {
  const std::int64_t version = catalog_.GetVersion();
  FollowVersion(version);
  catalog_.GetPartitions(kPrefetchLayer, names, client::OnlineIfNotFound, context,
                         [this, names, context, version, callback = std::move(callback)](
                             read::PartitionsResponse response) mutable {
                           OnPrefetchMetadata(std::move(response), names, std::move(context), version,
                                              std::move(callback));
                         });
}

void CatalogIndexes::OnPrefetchMetadata(read::PartitionsResponse response, const std::vector<std::string>& names,
                                        client::CancellationContext context, std::int64_t version,
                                        Callback<PrefetchResponse> callback) {
  if (!response.IsSuccessful()) {
    if (response.GetError().GetErrorCode() == client::ErrorCode::kCancelled) {
      TESK_LOG_DEBUG(kPrefetchLogTag, "GetIndexes, cancelled");
    } else {
      TESK_LOG_WARNING(kPrefetchLogTag, "GetIndexes failed, error=%s",
                       client::ErrorLogText(response.GetError()).c_str());
    }
    callback(PrefetchResponse(response.GetError()));
    return;
  }
  Partitions partitions = std::move(response.MoveResult().GetMutablePartitions());
  IndexMap unmocked;
  // A value here is an error that ends the prefetch before any blob is requested.
  if (auto failed = MockMissingIndexes(names, partitions, MayMock(client::OnlineIfNotFound), version, unmocked)) {
    callback(PrefetchResponse(std::move(*failed)));
    return;
  }
  Partitions fetch;
  // The second part of the result holds the partitions that still have to be fetched. An unknown
  // data size counts as a blob to fetch; only a stated 0 is skipped.
  for (auto& partition : FindLoadedPartitions(partitions, version).second) {
    // A partition of data size 0 has no blob to bring into the cache.
    if (!partition.GetDataSize().has_value() || *partition.GetDataSize() != 0) {
      fetch.push_back(std::move(partition));
    }
  }
  // Without this exit no request would be sent, so no answer would ever count down to zero and the
  // callback would never run.
  if (fetch.empty()) {
    callback(PrefetchResponse(client::ApiNoResult()));
    return;
  }
  auto state = std::make_shared<thread::Atomic<PrefetchState>>();
  // The full count has to stand before the loop starts: with 3 blobs, counting up per request
  // could reach zero after an early first answer and call back too soon.
  state->Locked([&fetch](PrefetchState& s) { s.outstanding = fetch.size(); });
  for (auto& [partition, child] : MakeChildCancellationContexts(std::move(context), fetch)) {
    catalog_.GetData(kPrefetchLayer, std::nullopt, partition.GetDataHandle(), client::OnlineIfNotFound, std::nullopt,
                     std::move(child),
                     [this, state, callback, metadata = partition](read::DataResponse answer) {
                       const read::DataResponse data = DownloadedBlobCheck::CheckPartitionBlob(
                           catalog_, kPrefetchLayer, metadata, std::move(answer));
                       state->Locked([&data, &callback](PrefetchState& s) {
                         if (!data.IsSuccessful()) {
                           const auto code = data.GetError().GetErrorCode();
                           // A cancellation replaces whatever error is stored and is not replaced
                           // by another kind, so the order of answers does not matter to it.
                           // Otherwise the latest error wins. kInvalidArgument is not stored, so
                           // it does not fail the prefetch by itself.
                           if (code == client::ErrorCode::kCancelled ||
                               (code != client::ErrorCode::kInvalidArgument &&
                                !(s.error && s.error->GetErrorCode() == client::ErrorCode::kCancelled))) {
                             s.error = data.GetError();
                           }
                         }
                         // With 3 blobs the first two answers leave 2 and 1 and return here; the
                         // third leaves 0 and goes on to report.
                         if (--s.outstanding != 0) {
                           return;
                         }
                         if (s.error) {
                           callback(PrefetchResponse(RebuildPrefetchError(*s.error)));
                         } else {
                           callback(PrefetchResponse(client::ApiNoResult()));
                         }
                       });
                     });
  }
}

}  // namespace tesk::quellan::datastore
