#pragma once

#include <cstdint>
#include <forward_list>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "mapsdk/bundles/patch/BundlePatcher.h"
#include "mapsdk/catalog/BinaryPatchFetcher.h"
#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogConfigurationFetcher.h"
#include "mapsdk/catalog/CatalogIndexes.h"
#include "mapsdk/catalog/ConfigurationData.h"
#include "mapsdk/catalog/LayerGroupsResolution.h"
#include "mapsdk/catalog/MapRegionsHelper.h"
#include "mapsdk/catalog/PartitionRecord.h"
#include "mapsdk/catalog/PatchIndex.h"
#include "mapsdk/catalog/UlvoCatalogPrefetchContext.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/OwedAnswer.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "mapsdk/datastore/common/SharedWaiters.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/offline/common/CollectionView.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/AggregatedDataResult.h"
#include "platform/dataservice/read/CatalogClient.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/PrefetchStatus.h"
#include "platform/dataservice/read/PrefetchTileResult.h"
#include "platform/dataservice/read/VersionedLayerClient.h"

namespace tesk::quellan::datastore {

/// The map catalog: a Catalog that also knows the catalog's configuration
/// (layer groups, layer descriptors, layers layout), its layer-group bundle
/// indexes and map packages, and the state of bundle patching from an older
/// (source) version through a patch catalog.
///
/// Construction switches the client settings' fail_on_cache_write_error on
/// (a blob that cannot be stored fails its read) and, last, protects the
/// catalog's latest-version record in the cache. A catalog without a cache
/// protects nothing and works otherwise.
///
/// Asynchronous operations follow Catalog's rules: each registers a request
/// in the catalog's PendingContexts and answers its callback exactly once,
/// with its answer or the cancelled answer (kRequestCancelled for Error
/// answers, code 1, status -5, "Cancelled" for ApiError answers). Operations
/// answering an Error map a platform failure with ToDataStoreError, except
/// that code 0 becomes kInvalidData in the configuration and index reads.
/// The cache protections these operations make never change their answers.
///
/// Patching state: one mutex (the patching mutex) guards the patching
/// state, the readiness waiters, the bundle patchers, the unpatchable layer
/// groups, the patch jobs in flight, the making of the patch catalog client
/// (once) and the replacement of the source catalog and the patch fetcher.
/// No callback, cache call, network call or destructor of a catalog or
/// fetcher runs under it. The source catalog and the patch fetcher are held
/// in shared ownership: a reader copies the pointer under the mutex, so a
/// replacement never destroys one in use.
///
/// A readiness waiter is the completion of a registered request, and so must
/// be a patch-job waiter (a tile request's completion, or a prefetch context
/// whose prefetch is registered): cancelling a queued readiness wait answers
/// it at once. The destructor cancels every request, answers the waiters
/// left in patch jobs as cancelled, waits for every answer, and then drops
/// the patch fetcher and the source catalog (each waiting for its own
/// requests) while the rest of the catalog still stands.
///
/// Threads: any. Log tag "UlvoCatalog".
class UlvoCatalog : public Catalog {
 public:
  /// How far the patching set-up got. Waiters queue only in kInitializing.
  enum class PatchingState : std::uint8_t {
    kNotStarted = 0,
    kInitializing = 1,
    kFailed = 2,
    kReady = 3,
  };

  using CatalogConfigurationPtr = std::shared_ptr<::quellan::decoder::CatalogConfiguration>;
  using LayerDescriptorsPtr = std::shared_ptr<::quellan::decoder::LayerDescriptors>;
  using LayerGroupConfigurationPtr = std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>;
  using BundlePatcherPtr = std::shared_ptr<::quellan::decoder::BundlePatcher>;
  using MapPackageConfiguration = MapRegionsHelper::Configuration;
  using IndexMap = CatalogIndexes::IndexMap;

  using ConfigurationDataResponse = client::ApiResponse<ConfigurationData, Error, client::NetworkStatistics>;
  using CatalogConfigurationResponse = CatalogConfigurationFetcher::CatalogConfigurationResponse;
  using CatalogConfigurationSyncResponse = client::ApiResponse<CatalogConfigurationPtr, Error>;
  using FetchConfigurationResponse = CatalogConfigurationFetcher::FetchConfigurationResponse;
  using LayerDescriptorsResponse = client::ApiResponse<LayerDescriptorsPtr, Error>;
  using ResolutionResponse = client::ApiResponse<LayerGroupsResolutionResult, Error, client::NetworkStatistics>;
  using IndexesResponse = client::ApiResponse<IndexMap, Error>;
  using PrefetchIndexesResponse = CatalogIndexes::PrefetchResponse;
  using IndexCacheResponse = CatalogIndexes::IndexCacheResponse;
  using MapPackageResponse = client::ApiResponse<std::shared_ptr<MapPackageConfiguration>, Error>;
  using NoResultErrorResponse = client::ApiResponse<client::ApiNoResult, Error>;
  using BundleRootResponse = client::ApiResponse<geo::TileKey, Error>;
  /// A finished patch job: the patched (or downloaded) bundle's bytes.
  using PatchJobResponse = client::ApiResponse<dataservice::read::model::Data, client::ApiError>;
  using ConfigurationPairCallback = std::function<void(ConfigurationDataResponse, ConfigurationDataResponse)>;
  using PatchReadyResponse = client::ApiResponse<bool, Error>;
  using PatchCatalogVersionResponse = client::ApiResponse<std::int64_t, Error>;
  using PatchInfoResponse = client::ApiResponse<dataservice::read::model::Data, Error>;
  using PatchIndexResponse = BinaryPatchFetcher::PatchIndexResponse;
  using PatchIndexesResponse = BinaryPatchFetcher::PatchIndexesResponse;
  using PatchStreamResponse = BinaryPatchFetcher::StreamResponse;
  /// The two downloads a bundle's patch needs: the target bundle's tile
  /// metadata and the patch, with the bundle root they were asked for.
  using BundlePatchDataCallback = std::function<void(const geo::TileKey& bundle_root,
                                                     dataservice::read::PartitionsResponse metadata_response,
                                                     dataservice::read::DataResponse patch_response)>;

  /// A cached source bundle that a tile's bundle can be patched from.
  struct BundlePatchSource {
    geo::TileKey source_bundle_root;
    dataservice::read::model::Data source_bundle;
  };

  /// The bundles of a prefetch split by what the patch index says of them,
  /// each list in input order.
  struct BundleClassification {
    std::vector<geo::TileKey> bundles_with_patches;
    std::vector<geo::TileKey> non_patchable_bundles;
    std::vector<geo::TileKey> patch_candidates;
  };

  /// One requester waiting for a patch job: a parallel prefetch's context,
  /// or the completion of a registered tile request.
  using PatchJobWaiter =
      std::variant<std::shared_ptr<UlvoCatalogPrefetchContext>, Callback<dataservice::read::AggregatedDataResponse>>;
  /// The requesters of one bundle's patch job, its first (the owner, which
  /// runs it) included, and the context the job runs under.
  using PatchJob = SharedWaiters<PatchJobWaiter>;
  /// A requester's place in a patch job; `started` for its owner, which
  /// runs the job.
  using JoinedPatchJob = JoinedWork<PatchJob>;

  /// Opens the catalog named `vkn` at `settings.version`; `settings.patch_catalog`
  /// names its patch catalog, fixed for the catalog's life. An offline
  /// catalog reads the cache only.
  UlvoCatalog(const std::string& vkn, const CatalogSettings& settings, client::TeskClientSettings client_settings,
              bool online);
  ~UlvoCatalog() override;

  // Versions. With a patch catalog the latest version is the version of this
  // catalog that the patch catalog's newest version depends on; offline (or
  // cache_only for the blocking form) the cached latest-version record is
  // read, as for any catalog.
  void GetLatestVersion(client::CancellationContext context,
                        Callback<dataservice::read::CatalogVersionResponse> callback) override;
  client::ApiResponse<std::int64_t, Error> GetLatestVersionSync(bool cache_only,
                                                               std::optional<std::int64_t> start_version) override;
  /// The base record with `patch_catalog` set when the catalog has one.
  CatalogSettings GetSettings() const override;

  // Configuration. Fetch options go unchanged to the fetcher.
  /// On success "layer_descriptors" and "layer_groups" of layer
  /// "configuration" are protected.
  virtual void GetLayerGroupConfiguration(const std::string& layer_group, client::FetchOptions fetch_option,
                                          client::CancellationContext context,
                                          Callback<ConfigurationDataResponse> callback);
  /// The fetcher's answer, unchanged.
  virtual void GetCatalogConfiguration(client::FetchOptions fetch_option, client::CancellationContext context,
                                       Callback<CatalogConfigurationResponse> callback);
  /// Blocking, cache only: "layer_groups" decoded.
  virtual CatalogConfigurationSyncResponse GetCatalogConfigurationSync();
  /// Downloads both configuration partitions; the fetcher's answer, unchanged.
  virtual void FetchConfiguration(client::CancellationContext context,
                                  Callback<FetchConfigurationResponse> callback);
  /// On success "layer_descriptors" is protected.
  virtual void GetLayerDescriptors(client::FetchOptions fetch_option, client::CancellationContext context,
                                   Callback<LayerDescriptorsResponse> callback);

  // Indexes and map packages.
  /// Reads CacheOnly while offline; protects and records the "index"
  /// partition of every group answered.
  virtual void GetIndexes(const std::vector<std::string>& layer_groups, client::FetchOptions fetch_option,
                          client::CancellationContext context, Callback<IndexesResponse> callback);
  virtual void PrefetchIndexes(const std::vector<std::string>& layer_groups, client::CancellationContext context,
                               Callback<PrefetchIndexesResponse> callback);
  virtual CatalogIndexes::IndexesCacheResponse GetIndexesFromCache(const std::vector<std::string>& layer_groups);
  /// As GetIndexesFromCache, with the groups whose index cannot be read
  /// listed apart instead of answered as empty.
  virtual CatalogIndexes::CachedIndexesResponse ReadIndexesFromCache(const std::vector<std::string>& layer_groups);
  virtual IndexCacheResponse GetIndexFromCache(const std::string& layer_group);
  /// Always a success: a group whose index cannot be read is left out.
  virtual IndexesResponse GetIndexesSync(const std::vector<std::string>& layer_groups);
  /// Blocking, cache only: partition "map_packages" of layer "configuration".
  virtual MapPackageResponse GetMapPackageConfiguration();

  /// Resolves `layers` to the layer groups that serve them at `level`,
  /// preferring `layer_groups` in order. A level outside 0..31 answers
  /// kInvalidArgument at once, without a read.
  virtual void ResolveLayerGroups(client::FetchOptions fetch_option, std::vector<std::string> layers,
                                  std::vector<std::string> layer_groups, std::int32_t level,
                                  client::CancellationContext context, Callback<ResolutionResponse> callback);

  // Patching set-up.
  /// The patch catalog version whose compatible-version dependencies list
  /// this catalog at its version: kOffline offline, kNotFound when none.
  virtual void GetPatchCatalogVersion(const std::string& patch_catalog_vkn, client::CancellationContext context,
                                      Callback<PatchCatalogVersionResponse> callback);
  /// Sets patching up from the cached `source_version`: true once patching is
  /// ready. A catalog that cannot patch (no patch catalog, no usable source
  /// version, no cached source configuration) answers success with false and
  /// keeps its state; failures of the patch catalog end in kFailed.
  virtual void InitializePatching(std::int64_t source_version, client::CancellationContext context,
                                  Callback<PatchReadyResponse> callback, bool store_in_cache);
  /// Gateway: the metadata of partitions of the group's patch layer once
  /// patching is ready; otherwise kPreconditionFailed "Not ready to patch".
  virtual void GetPatchPartitions(const std::string& layer_group, std::vector<std::string> partition_ids,
                                  client::CancellationContext context,
                                  Callback<dataservice::read::PartitionsResponse> callback);
  /// Makes sure the layer group has a bundle patcher, built from the source
  /// and target configurations; a failed source read marks the group
  /// unpatchable for the catalog's life.
  virtual void PrewarmPatching(const std::string& layer_group, client::CancellationContext context,
                               Callback<NoResultErrorResponse> callback);
  /// Whether the source catalog has both configuration partitions cached;
  /// false without a source catalog.
  virtual bool HasSourceConfiguration();
  /// False once the layer group is marked unpatchable.
  virtual bool IsLayerGroupPatchable(const std::string& layer_group);
  /// Gateway: the patch of the bundle rooted at `bundle_root` once patching
  /// is ready; otherwise kPreconditionFailed "Not ready to patch".
  virtual void GetBundlePatch(const std::string& layer_group, const geo::TileKey& bundle_root,
                              client::CancellationContext context, Callback<dataservice::read::DataResponse> callback);
  /// The bytes of the patch catalog's "info" partition at
  /// `patch_catalog_version`, protected in the cache; kOffline offline.
  virtual void GetPatchInfo(std::uint64_t patch_catalog_version, client::CancellationContext context,
                            Callback<PatchInfoResponse> callback);
  /// Installs the patch fetcher and moves to kReady. Without
  /// `store_in_cache` nothing read from the patch catalog is cached.
  virtual void OnPatchCatalogReady(std::uint32_t version_difference, std::uint64_t patch_catalog_version,
                                   bool store_in_cache);

  // Bundle patching.
  /// Asks in parallel for the target bundle's tile metadata and its patch;
  /// `completion` runs once, after both have answered.
  virtual void FetchBundlePatchData(const std::string& layer_group, const geo::TileKey& bundle_root,
                                    client::CancellationContext context, BundlePatchDataCallback completion);
  /// The end of one bundle's patch step in a parallel prefetch: patches and
  /// stores the bundle, or downloads it plainly under the job's context;
  /// either way it ends the bundle's patch job `owner`, whose owner reports
  /// the bundle to its prefetch context with the traffic.
  virtual void OnBundlePatchDataDownloaded(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                           const geo::TileKey& bundle_root,
                                           dataservice::read::PartitionsResponse metadata_response,
                                           dataservice::read::DataResponse patch_response,
                                           const JoinedPatchJob& owner);
  /// Patches the cached source bundle with `patch`, checks the result
  /// against the target record's crc or checksum and stores it under the
  /// target's data-handle key. Null when the patch cannot be used; a failed
  /// store still answers the patched bytes. Blocking.
  virtual dataservice::read::model::Data PatchAndStoreBundle(const std::string& layer_group,
                                                             const geo::TileKey& source_bundle_root,
                                                             const dataservice::read::model::Data& source_bundle,
                                                             const PartitionRecord& target_record,
                                                             const dataservice::read::model::Data& patch);
  /// Splits a prefetch's bundles: those patched from a cached source bundle
  /// of the same root, those that need no patch or have none, and the rest.
  virtual BundleClassification ClassifyBundlesForPatching(const std::string& layer_group,
                                                          const std::vector<geo::TileKey>& bundles,
                                                          const PatchIndex& patch_index);
  /// The end of a tile's patch job: answers `callback` with the patched
  /// bundle, or with the plain download of `tile` when patching failed.
  virtual void OnTilePatchDataDownloaded(const std::string& layer_group, const geo::TileKey& tile,
                                         client::FetchOptions fetch_option, const geo::TileKey& source_bundle_root,
                                         const dataservice::read::model::Data& source_bundle,
                                         client::CancellationContext context,
                                         Callback<dataservice::read::AggregatedDataResponse> callback,
                                         dataservice::read::DataResponse patch_response,
                                         dataservice::read::PartitionsResponse metadata_response);
  /// The cached source bundle that the tile's bundle can be patched from, or
  /// nothing. Blocking; may start loading the group's index in the
  /// background.
  virtual std::optional<BundlePatchSource> GetBundlePatchSource(const std::string& layer_group,
                                                                const geo::TileKey& tile);
  /// The group's configuration from the source catalog (CacheOnly) and from
  /// this catalog (OnlineIfNotFound), joined. Without a source catalog it
  /// answers at once: source kPreconditionFailed, target a default (failed,
  /// kNone) answer.
  virtual void RetrieveLayerGroupConfigurations(const std::string& layer_group, client::CancellationContext context,
                                                ConfigurationPairCallback callback);
  /// The plain download of one bundle of a parallel prefetch, under the
  /// job's context; ends the patch job `owner` with `statistics` added.
  virtual void DownloadBundleForPrefetch(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                         const geo::TileKey& bundle_root, client::NetworkStatistics statistics,
                                         const JoinedPatchJob& owner);
  /// The patch-aware tile prefetch: gets the group's patch index, splits the
  /// bundles and runs ParallelPrefetch, or prefetches plainly.
  virtual void PrefetchTilesWithPatching(const PrefetchRequest& request, client::CancellationContext context,
                                         Callback<dataservice::read::PrefetchTilesResponse> callback,
                                         Callback<dataservice::read::PrefetchStatus> status_callback);
  /// Patches the bundles with patches one by one and downloads the other
  /// two lists plainly, with one answer through one prefetch context.
  virtual void ParallelPrefetch(std::vector<geo::TileKey> bundles_with_patches,
                                std::vector<geo::TileKey> non_patchable_bundles,
                                std::vector<geo::TileKey> patch_candidates, const std::string& layer_group,
                                std::uint32_t priority, Callback<dataservice::read::PrefetchTilesResponse> callback,
                                Callback<dataservice::read::PrefetchStatus> status_callback,
                                client::CancellationContext context);

  // Prefetch and tile download. The tile road patches the tile's bundle when
  // patching is ready and a cached source bundle fits; every failure on that
  // road ends in the plain download.
  void GetAggregatedData(const std::string& layer_group, const geo::TileKey& tile, client::FetchOptions fetch_option,
                         client::CancellationContext context,
                         Callback<dataservice::read::AggregatedDataResponse> callback) override;
  /// Refuses offline and invalid requests (kOffline, kInvalidArgument);
  /// patches while set-up runs or is ready, after waiting for its end, and
  /// prefetches plainly otherwise.
  void PrefetchTiles(const PrefetchRequest& request, client::CancellationContext context,
                     Callback<dataservice::read::PrefetchTilesResponse> callback,
                     Callback<dataservice::read::PrefetchStatus> status_callback) override;
  /// Catalog::PrefetchTiles, past every override.
  virtual void PrefetchTilesPlain(const PrefetchRequest& request, client::CancellationContext context,
                                  Callback<dataservice::read::PrefetchTilesResponse> callback,
                                  Callback<dataservice::read::PrefetchStatus> status_callback);
  /// Catalog::GetAggregatedData, past every override; a success counts one
  /// downloaded item in the traffic statistics.
  virtual void GetAggregatedDataPlain(const std::string& layer_group, const geo::TileKey& tile,
                                      client::FetchOptions fetch_option, client::CancellationContext context,
                                      Callback<dataservice::read::AggregatedDataResponse> callback);

  // Non-virtual operations.
  /// Whether both configuration partitions are cached at this version.
  bool IsConfigurationCached();
  /// Protects "layer_descriptors", then "layer_groups" (each unless already
  /// protected); true when both are protected.
  bool ProtectConfiguration();
  void ReleaseConfiguration();
  /// Protects the catalog's "<vkn>::latestVersion" record unless it is;
  /// false without a cache.
  bool ProtectLatestVersionRecord();
  /// Protects the group's "index" partition and records it; a failed protect
  /// forgets it.
  bool ProtectIndexPartition(const std::string& layer_group);
  /// Releases every recorded "index" partition that is still protected.
  void ReleaseIndexPartitions();
  /// Whether the group's "index" partition is recorded as this catalog's
  /// own protection (released by ReleaseIndexPartitions).
  bool HoldsIndexPartition(const std::string& layer_group);
  /// The root of the cached bundle holding `tile`: kInvalidArgument for an
  /// invalid tile, kNotReady when the group's index is not cached, kNotFound
  /// when no bundle holds the tile; failures carry the invalid key.
  BundleRootResponse FindBundleRoot(const std::string& layer_group, const geo::TileKey& tile);

  /// Makes the offline source catalog at `source_version` and stores the
  /// version difference, replacing an earlier source catalog.
  void CreateSourceCatalog(std::int64_t source_version, std::uint32_t version_difference,
                           const std::string& catalog_vkn);
  /// Gateway: the patch indexes of the groups once patching is ready.
  void GetPatchIndexes(const std::vector<std::string>& layer_groups, client::CancellationContext context,
                       Callback<PatchIndexesResponse> callback);
  /// Gateway: every partition of the group's patch layer once patching is
  /// ready; otherwise the completion gets "Not ready to patch".
  void StreamPatchPartitions(const std::string& layer_group, PartitionCallback partition_callback,
                             Callback<PatchStreamResponse> callback, client::CancellationContext context);
  /// Releases the patch catalog's "info" partition in the cache.
  void ReleasePatchInfo();
  /// Releases the catalog's protected "<vkn>::latestVersion" record.
  void ReleaseLatestVersionRecord();
  /// Patching needs exactly one required source bundle, the target bundle
  /// itself; logs why not otherwise.
  static bool CheckRequiredSourceBundles(const geo::TileKey& target_bundle_root,
                                         const std::vector<geo::TileKey>& required_source_bundles);

  PatchingState GetPatchingState() const;
  /// Stores the state and answers every queued readiness waiter with
  /// (state == kReady), in queue order, after the mutex is released.
  void SetPatchingState(PatchingState state);
  /// Answers (state == kReady) at once unless set-up is under way; then when
  /// it ends. Registered: a cancelled or refused wait answers true.
  void WaitForPatchingReady(std::function<void(bool)> callback);
  void MarkLayerGroupUnpatchable(const std::string& layer_group);
  /// Builds the group's patcher from both configurations and the version
  /// difference, replacing an earlier one; false when a configuration is
  /// missing.
  bool StoreBundlePatcher(const std::string& layer_group, LayerGroupConfigurationPtr source,
                          LayerGroupConfigurationPtr target);
  /// The group's patcher, or null.
  BundlePatcherPtr GetBundlePatcher(const std::string& layer_group) const;
  /// Queues `waiter` on the job of `bundle_root`; true when it is the first,
  /// which then runs the job and must call CompletePatchJob on every outcome.
  bool JoinPatchJob(const geo::TileKey& bundle_root, PatchJobWaiter waiter);
  /// One bundle of a parallel prefetch on the patched road: the first
  /// requester of `bundle_root` fetches the patch data and ends in
  /// OnBundlePatchDataDownloaded; a later one waits for that job and is
  /// reported with zero traffic. A waiter whose job was cancelled while its
  /// own `context` was not starts again. Tile loads and prefetch steps share
  /// jobs through this and the tile road only.
  ///
  /// What a requester's cancel does to the shared job (here and on the tile
  /// road): the job runs under a context of its own, not under its first
  /// requester's. A requester whose context is cancelled leaves the job and
  /// is answered cancelled at once (a tile request kCancelled, a prefetch a
  /// cancelled result for the bundle); the others still get the job's
  /// answer. The job is cancelled only once every requester of it has left
  /// (the next requester of the bundle starts a new one), or when the
  /// catalog cancels its requests (offline, destruction).
  void RunPrefetchPatchJob(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                           const geo::TileKey& bundle_root, client::CancellationContext context);
  /// ParallelPrefetch's start of every bundle into `prefetch_context`; may
  /// throw (out of memory) with some bundles not started.
  void StartParallelPrefetch(const std::shared_ptr<UlvoCatalogPrefetchContext>& prefetch_context,
                             std::vector<geo::TileKey> bundles_with_patches,
                             std::vector<geo::TileKey> non_patchable_bundles,
                             std::vector<geo::TileKey> patch_candidates, const std::string& layer_group,
                             client::CancellationContext context);
  /// Answers every waiter of the bundle's job once, in queue order, outside
  /// the lock: a tile waiter gets the bundle root and the bytes, a prefetch
  /// waiter a result for the root with zero traffic. An unknown root does
  /// nothing.
  void CompletePatchJob(const geo::TileKey& bundle_root, const PatchJobResponse& response);

  // Prefetch of bundles as partitions, for the offline jobs.
  /// Writes the bundle's partition metadata into the cache and brings the
  /// bundle in: patched from the cached source bundle when patching is ready
  /// and the patch applies, plainly otherwise. Answers the bundle's bytes;
  /// kOffline at once, writing nothing, while offline. When the bundle is
  /// not brought in and its data is not in the cache, the metadata written
  /// is removed again, so no partition is claimed whose data is missing. A
  /// download is bounded by the record's data size when it gives one.
  virtual void PrefetchBundleAsPartition(const std::string& layer_group, const PartitionRecord& bundle,
                                         std::optional<PartitionRecord> patch, client::CancellationContext context,
                                         Callback<dataservice::read::DataResponse> callback);
  virtual void PrefetchBundleAsPartition_OnIndexFetched(const std::string& layer_group,
                                                        const PartitionRecord& bundle, const PartitionRecord& patch,
                                                        PatchIndexResponse response,
                                                        Callback<dataservice::read::DataResponse> callback,
                                                        client::CancellationContext context);
  virtual void PrefetchBundleAsPartition_OnPatchFetched(const std::string& layer_group,
                                                        const PartitionRecord& bundle,
                                                        std::vector<geo::TileKey> required_sources,
                                                        dataservice::read::DataResponse patch_response,
                                                        Callback<dataservice::read::DataResponse> callback,
                                                        client::CancellationContext context);
  /// The bundle by its data handle, bounded by the record's data size;
  /// `statistics` are added to the answer's.
  virtual void DownloadBundleAsPartition(const std::string& layer_group, const PartitionRecord& bundle,
                                         Callback<dataservice::read::DataResponse> callback,
                                         client::CancellationContext context, client::NetworkStatistics statistics);

  /// Downloads `bundle_roots` plainly as one sub-prefetch of the context.
  virtual void PrefetchBundlesWithoutPatching(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                              std::vector<geo::TileKey> bundle_roots,
                                              client::CancellationContext context);

  // Partition metadata of bundles and bundle patches.
  enum class LayerMetadataType : std::uint8_t { kBundle = 0, kPatch = 1 };
  /// The metadata wanted for one layer group: of its bundles in this catalog
  /// or of their patches in the patch catalog, for the bundles rooted at
  /// the tiles of the view.
  struct CatalogLayerMetadataRequest {
    std::string layer_group;
    LayerMetadataType metadata_type = LayerMetadataType::kBundle;
    std::unique_ptr<CollectionView<geo::TileKey>> tiles;
  };
  /// The records of the request's tiles that have a partition, by id as text.
  struct CatalogLayerMetadataResult {
    std::string layer_group;
    LayerMetadataType metadata_type = LayerMetadataType::kBundle;
    std::vector<PartitionRecord> partitions;
  };
  using CatalogLayerMetadataRequests = std::shared_ptr<std::forward_list<CatalogLayerMetadataRequest>>;
  /// The results ride in the payload, so a failure hands over the results of
  /// the requests finished before it.
  using LayerMetadataResponse =
      client::ApiResponse<client::ApiNoResult, client::ApiError, std::vector<CatalogLayerMetadataResult>>;

  /// Fetches the metadata of each request in turn, consuming the list: up to
  /// 1000 tiles by a query of their ids, more by one stream of the whole
  /// layer. A request without tiles adds no result. The first failure ends
  /// the call. Answers exactly once, never by recursion per request.
  void PrefetchLayerMetadata(client::CancellationContext context, CatalogLayerMetadataRequests requests,
                             Callback<LayerMetadataResponse> callback);

 protected:
  const std::optional<std::string>& GetPatchCatalogVkn() const { return patch_catalog_vkn_; }
  /// The patch catalog's client, made once on first use.
  dataservice::read::CatalogClient& GetPatchCatalogClient();
  /// The patch-catalog chain of GetLatestVersion over `client`. `callback`
  /// is answered once, also when a step of the chain throws (out of memory:
  /// kUnknown naming the cause). Throws nothing.
  void GetLatestVersionFromPatchCatalog(dataservice::read::CatalogClient& client, const std::string& catalog_vkn,
                                        client::CancellationContext context,
                                        Callback<dataservice::read::CatalogVersionResponse> callback) noexcept;

  // Copies taken under the patching mutex, and their replacements; a
  // replaced object goes after the mutex is released.
  std::shared_ptr<UlvoCatalog> GetSourceCatalog() const;
  void SetSourceCatalog(std::shared_ptr<UlvoCatalog> source, std::uint32_t version_difference);
  std::shared_ptr<BinaryPatchFetcher> GetBinaryPatchFetcher() const;
  void SetBinaryPatchFetcher(std::shared_ptr<BinaryPatchFetcher> fetcher);
  std::uint32_t GetVersionDifference() const;

  /// The patched prefetch's index step: splits the request's bundles by the
  /// patch index answered and runs ParallelPrefetch, or falls back to the
  /// plain prefetch.
  void FetchPatchIndex(PatchIndexResponse response, const PrefetchRequest& request,
                       Callback<dataservice::read::PrefetchTilesResponse> callback,
                       Callback<dataservice::read::PrefetchStatus> status_callback,
                       client::CancellationContext context);

 private:
  // A queued WaitForPatchingReady: the completion of its request.
  struct ReadinessWaiter {
    std::uint64_t id = 0;
    Callback<client::ApiResponse<bool, Error>> completion;
  };
  using PatchJobs = std::unordered_map<geo::TileKey, std::shared_ptr<PatchJob>>;
  // What one InitializePatching carries from step to step.
  struct SetUpContext {
    std::string catalog_vkn;
    std::int64_t source_version = 0;
    std::uint32_t version_difference = 0;
    bool store_in_cache = true;
    client::CancellationContext context;
    Callback<PatchReadyResponse> callback;
  };

  // The registered body of WaitForPatchingReady.
  client::CancellationToken QueueReadinessWaiter(Callback<client::ApiResponse<bool, Error>> completion);
  void DropReadinessWaiter(std::uint64_t id);
  // The patch catalog's latest version read: asks which version of this
  // catalog it depends on, and answers `owed`; a step that throws answers
  // it out of memory itself. Throws nothing.
  void OnPatchCatalogVersion(dataservice::read::CatalogVersionResponse response,
                             dataservice::read::CatalogClient& client, const std::string& catalog_vkn,
                             client::CancellationContext context,
                             const std::shared_ptr<OwedAnswer<dataservice::read::CatalogVersionResponse>>& owed) noexcept;
  void OnLayersLayout(const CatalogConfigurationFetcher::LayersLayoutResponse& response,
                      std::vector<std::string> layers, const std::vector<std::string>& layer_groups,
                      std::int32_t level, const Callback<ResolutionResponse>& callback) const;
  // Answers the waiters left in the patch jobs as cancelled.
  void AnswerAbandonedPatchJobs() noexcept;
  // Patching set-up, after the patch catalog version and the patch info.
  void OnSetUpPatchCatalogVersion(PatchCatalogVersionResponse response, SetUpContext setup);
  void CheckPatchInfo(PatchInfoResponse response, std::int64_t patch_version, SetUpContext setup);
  // Runs a step of the patching set-up. One that throws (out of memory)
  // ends a set-up still under way as failed, so that readiness waiters hear
  // "not ready" instead of waiting for good; the set-up's callback, wrapped
  // to answer when dropped, hears the failure. Throws nothing.
  template <typename Step>
  void RunSetUpStep(Step&& step) noexcept;
  // SetPatchingState, only from `from`; false (and nothing answered) when
  // the state was another.
  bool ChangePatchingState(std::optional<PatchingState> from, PatchingState state);
  // Registers a requester of the bundle's patch job, the first (the owner,
  // which runs the job) as well; a job whose requesters all left is
  // replaced by a new one.
  JoinedPatchJob StartOrJoinPatchJob(const geo::TileKey& bundle_root, PatchJobWaiter waiter);
  // Ties a requester to its context: its cancel leaves the job, answered
  // cancelled at once.
  static void FollowPatchJob(const geo::TileKey& bundle_root, const JoinedPatchJob& joined,
                             client::CancellationContext context);
  // Ends the job of `owner` (and its table entry, unless a newer job took
  // its place): the owner, unless it left, gets `response` whole, with its
  // traffic; every other requester still waiting gets its share of it, in
  // queue order.
  void FinishPatchJob(const geo::TileKey& bundle_root, const JoinedPatchJob& owner,
                      const dataservice::read::AggregatedDataResponse& response);
  // Ends the job of `owner` whose start threw before its download was
  // asked for: it leaves the table at once (unless a newer job took its
  // place), so later requesters start a new one, and every requester still
  // waiting, the owner too, is answered kUnknown "out of memory". Throws
  // nothing.
  void AbandonUnstartedPatchJob(const geo::TileKey& bundle_root, const JoinedPatchJob& owner) noexcept;
  // A requester's share of a job's end: a tile waiter gets the bundle root
  // and the bytes, a prefetch waiter a result for the root; zero traffic.
  static void AnswerPatchJobWaiter(const geo::TileKey& bundle_root, PatchJobWaiter& waiter,
                                   const PatchJobResponse& response);
  void RunTilePatchJob(const std::string& layer_group, const geo::TileKey& tile, client::FetchOptions fetch_option,
                       const BundlePatchSource& source, client::CancellationContext context,
                       Callback<dataservice::read::AggregatedDataResponse> completion);
  // False once the catalog's registry is closed.
  bool IsAcceptingRequests();
  // The patch fetcher in kReady, else null.
  std::shared_ptr<BinaryPatchFetcher> GetReadyPatchFetcher() const;

  CatalogConfigurationFetcher configuration_fetcher_;
  CatalogIndexes indexes_;
  std::mutex index_partitions_mutex_;
  std::set<std::string> protected_index_partitions_;
  const std::optional<std::string> patch_catalog_vkn_;
  std::unique_ptr<dataservice::read::CatalogClient> patch_catalog_client_;
  mutable std::mutex patching_mutex_;
  std::shared_ptr<dataservice::read::VersionedLayerClient> patch_info_client_;
  std::int64_t patch_info_version_ = -1;
  std::shared_ptr<UlvoCatalog> source_catalog_;
  std::shared_ptr<BinaryPatchFetcher> binary_patch_fetcher_;
  std::uint32_t catalog_version_difference_ = 0;
  PatchingState patching_state_ = PatchingState::kNotStarted;
  std::unordered_map<std::string, BundlePatcherPtr> bundle_patchers_;
  std::set<std::string> unpatchable_layer_groups_;
  std::list<ReadinessWaiter> readiness_waiters_;
  PatchJobs patch_jobs_;
  std::uint64_t next_waiter_id_ = 0;
};

}  // namespace tesk::quellan::datastore
