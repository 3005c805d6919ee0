#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "mapsdk/catalog/PatchCatalog.h"
#include "mapsdk/catalog/PatchIndex.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/RequestsMerger.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/model/Partition.h"

namespace tesk::quellan::datastore {

/// A map catalog's access to its patch catalog at one patch catalog version
/// and one version difference: per layer group, the patch index (which
/// bundles have a patch, in which layer, from which source bundles), and the
/// patch blobs and patch-layer partitions behind it.
///
/// The fetcher decides nothing about patching: every failure is an ApiError
/// in the answer, and errors it makes itself have status -9 and are not
/// retryable. Indexes are kept in memory for the fetcher's life. The patch
/// catalog answers an index that does not read (an empty one too) as
/// damaged data, which keeps nothing, like a failed download; an invalid
/// index that still arrives is kept, and the operations that need it answer
/// "Invalid patch index".
///
/// Threads: any; answers come on the reader's threads, or at once on the
/// caller's thread when no download is needed. Downloads the fetcher starts
/// on its own (the background index loads of ContainsPatch and
/// GetRequiredSourceBundles, at most one per layer group) and the registered
/// operations are cancelled and waited for by the destructor, which also
/// waits for the patch catalog's reads before anything is released.
class BinaryPatchFetcher {
 public:
  using DataResponse = dataservice::read::DataResponse;
  using PatchIndexPtr = std::shared_ptr<const PatchIndex>;
  using PatchIndexResponse = client::ApiResponse<PatchIndexPtr, client::ApiError, client::NetworkStatistics>;
  using PatchIndexesResponse = client::ApiResponse<std::map<std::string, PatchIndexPtr>, client::ApiError>;
  using PartitionsResponse = dataservice::read::PartitionsResponse;
  using StreamResponse = client::ApiResponse<client::ApiNoResult, client::ApiError, client::NetworkStatistics>;
  using PartitionCallback = std::function<void(dataservice::read::model::Partition)>;
  template <typename Response>
  using Callback = std::function<void(Response)>;

  /// Opens the patch catalog `patch_vkn` at `patch_version`. The version
  /// difference is positive (callers refuse others).
  BinaryPatchFetcher(client::TeskClientSettings client_settings, const std::string& patch_vkn,
                     std::int64_t patch_version, std::int32_t version_difference);
  /// Cancels the fetcher's requests and waits for them and for the patch
  /// catalog's reads.
  virtual ~BinaryPatchFetcher();

  BinaryPatchFetcher(const BinaryPatchFetcher&) = delete;
  BinaryPatchFetcher& operator=(const BinaryPatchFetcher&) = delete;

  /// The patch blob with `data_handle` in the group's patch layer; needs the
  /// group's index in memory already.
  virtual void GetPatch(const std::string& layer_group, const std::string& data_handle,
                        client::CancellationContext context, Callback<DataResponse> callback);
  /// The patch of the bundle rooted at `bundle`, loading the index first.
  virtual void GetBundlePatch(const std::string& layer_group, const geo::TileKey& bundle,
                              client::CancellationContext context, Callback<DataResponse> callback);
  /// The group's index (valid or not) from memory, else downloaded.
  virtual void GetPatchIndex(const std::string& layer_group, client::CancellationContext context,
                             Callback<PatchIndexResponse> callback);
  /// From memory at once; a miss starts loading the index in the background.
  virtual bool ContainsPatch(const geo::TileKey& bundle, const std::string& layer_group);
  virtual std::vector<geo::TileKey> GetRequiredSourceBundles(const geo::TileKey& bundle,
                                                             const std::string& layer_group);
  /// Metadata of partitions of the group's patch layer, online.
  virtual void GetPatchPartitions(const std::string& layer_group, std::vector<std::string> partition_ids,
                                  client::CancellationContext context, Callback<PartitionsResponse> callback);
  /// Every partition of the group's patch layer, then the completion.
  virtual void StreamPatchPartitions(const std::string& layer_group, PartitionCallback partition_callback,
                                     Callback<StreamResponse> callback, client::CancellationContext context);

  /// The indexes of several groups (each name once); answers after every
  /// group has answered: the first error, a cancellation before any other.
  void GetPatchIndexes(const std::vector<std::string>& layer_groups, client::CancellationContext context,
                       Callback<PatchIndexesResponse> callback);

 private:
  PatchIndexPtr FindIndex(const std::string& layer_group) const;
  void OnIndexDownloaded(DataResponse response, const std::string& layer_group,
                         const Callback<PatchIndexResponse>& callback);
  void FetchPatch(const geo::TileKey& bundle, const PatchIndexPtr& index, client::CancellationContext context,
                  Callback<DataResponse> callback);
  // Starts one background index load of the group unless one runs.
  void LoadIndexInBackground(const std::string& layer_group);
  // With the group's valid index: `work(index)`; else answers `callback`.
  template <typename Response, typename Work>
  void WithValidIndex(const std::string& layer_group, client::CancellationContext context,
                      Callback<Response> callback, Work work);

  std::unique_ptr<PatchCatalog> patch_catalog_;
  PendingContexts pending_contexts_;
  mutable std::shared_mutex indexes_lock_;
  std::map<std::string, PatchIndexPtr> indexes_;
  RequestsMerger<PatchIndexPtr, Error> index_merger_;
  std::mutex background_mutex_;
  std::set<std::string> background_loads_;
};

}  // namespace tesk::quellan::datastore
