#include <limits>
#include <new>
#include <string>
#include <utility>

#include "mapsdk/catalog/NonOperationalCache.h"
#include "mapsdk/catalog/PatchInfoHolder.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/AnswerIfDropped.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kUlvoCatalogPatchingLogTag[] = "UlvoCatalog";
constexpr char kPatchInfoLayer[] = "patch-info";
constexpr char kPatchInfoPartition[] = "info";
constexpr std::uint32_t kPatchInfoPriority = 500;
constexpr std::int32_t kCompatibleVersionsLimit = 10;

// The patcher and the "-<d>" partition names take the difference as a
// signed 32-bit number; a larger one would wrap into another difference.
constexpr std::int64_t kMaxVersionDifference = std::numeric_limits<std::int32_t>::max();

client::ApiError NotReadyToPatch() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Not ready to patch", false);
}

std::string PrintPatchCatalog(const std::optional<std::string>& vkn) { return vkn ? *vkn : "boost::none"; }

}  // namespace

void UlvoCatalog::InitializePatching(std::int64_t source_version, client::CancellationContext context,
                                     Callback<PatchReadyResponse> callback, bool store_in_cache) {
  const std::string vkn = GetVkn().ToString();
  const std::int64_t version = GetVersion();
  if (!patch_catalog_vkn_ || source_version < 0 || version < source_version) {
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                     "Cannot initialize patching, patching is not available for this source version, "
                     "catalog_vkn='%s', version=%lld, source_version=%lld, patch_catalog_vkn_='%s'",
                     vkn.c_str(), static_cast<long long>(version), static_cast<long long>(source_version),
                     PrintPatchCatalog(patch_catalog_vkn_).c_str());
    callback(false);
    return;
  }
  const std::int64_t difference = version - source_version;
  if (difference == 0) {
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                     "Cannot initialize patching, the version difference must be bigger than 0, catalog_vkn='%s', "
                     "patch_catalog_vkn_='%s', catalog_version_difference=%llu",
                     vkn.c_str(), patch_catalog_vkn_->c_str(), 0ULL);
    callback(false);
    return;
  }
  if (difference > kMaxVersionDifference) {
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                     "Cannot initialize patching, the version difference is too big, catalog_vkn='%s', "
                     "patch_catalog_vkn_='%s', catalog_version_difference=%lld",
                     vkn.c_str(), patch_catalog_vkn_->c_str(), static_cast<long long>(difference));
    callback(false);
    return;
  }
  const auto stored_difference = static_cast<std::uint32_t>(difference);
  CreateSourceCatalog(source_version, stored_difference, vkn);
  if (!HasSourceConfiguration()) {
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                     "Cannot initialize patching, source configuration is missing, catalog_vkn='%s', "
                     "patch_catalog_vkn_='%s', catalog_version_difference=%llu",
                     vkn.c_str(), patch_catalog_vkn_->c_str(), static_cast<unsigned long long>(stored_difference));
    callback(false);
    return;
  }
  // Wrapped before the set-up is under way: a wrapper that cannot be made
  // leaves the state as it was, and the exception goes to the caller.
  callback = AnswerIfDropped<PatchReadyResponse>(std::move(callback));
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    patching_state_ = PatchingState::kInitializing;
  }
  RunSetUpStep([&] {
    SetUpContext setup{vkn, source_version, stored_difference, store_in_cache, context, std::move(callback)};
    GetPatchCatalogVersion(*patch_catalog_vkn_, std::move(context),
                           [this, setup = std::move(setup)](PatchCatalogVersionResponse response) mutable {
                             RunSetUpStep([&] { OnSetUpPatchCatalogVersion(std::move(response), std::move(setup)); });
                           });
  });
}

template <typename Step>
void UlvoCatalog::RunSetUpStep(Step&& step) noexcept {
  thread::RunOrFail(kUlvoCatalogPatchingLogTag, "A step of the patching set-up", std::forward<Step>(step),
                    [this](const std::string& /*cause, logged*/) {
                      ChangePatchingState(PatchingState::kInitializing, PatchingState::kFailed);
                    });
}

void UlvoCatalog::OnSetUpPatchCatalogVersion(PatchCatalogVersionResponse response, SetUpContext setup) {
  if (!response.IsSuccessful()) {
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                     "Failed to get patch catalog version, catalog_vkn='%s', version=%lld, source_version=%lld, "
                     "patch_catalog_vkn_='%s', error=%s",
                     setup.catalog_vkn.c_str(), static_cast<long long>(GetVersion()),
                     static_cast<long long>(setup.source_version), PrintPatchCatalog(patch_catalog_vkn_).c_str(),
                     ErrorToString(response.GetError()).c_str());
    SetPatchingState(PatchingState::kFailed);
    setup.callback(response.GetError());
    return;
  }
  const std::int64_t patch_version = response.GetResult();
  client::CancellationContext context = setup.context;
  GetPatchInfo(static_cast<std::uint64_t>(patch_version), std::move(context),
               [this, patch_version, setup = std::move(setup)](PatchInfoResponse info) mutable {
                 RunSetUpStep([&] { CheckPatchInfo(std::move(info), patch_version, std::move(setup)); });
               });
}

void UlvoCatalog::CheckPatchInfo(PatchInfoResponse response, std::int64_t patch_version, SetUpContext setup) {
  if (!response.IsSuccessful()) {
    SetPatchingState(PatchingState::kFailed);
    setup.callback(response.GetError());
    return;
  }
  if (!response.GetResult()) {
    SetPatchingState(PatchingState::kFailed);
    setup.callback(Error::kInvalidData);
    return;
  }
  bool valid = false;
  bool supported = false;
  {
    const PatchInfoHolder holder(*response.GetResult());
    valid = holder.IsValid();
    supported = valid && holder.IsVersionDifferenceSupported(setup.version_difference);
  }
  if (supported) {
    OnPatchCatalogReady(setup.version_difference, static_cast<std::uint64_t>(patch_version), setup.store_in_cache);
    setup.callback(true);
    return;
  }
  SetPatchingState(PatchingState::kFailed);
  TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                   "Cannot initialize patching, %s for current catalog version difference, catalog_vkn='%s', "
                   "source_version=%lld, patch_catalog_vkn_='%s', patch_catalog_version=%lld, "
                   "catalog_version_difference=%lld",
                   valid ? "patching is not available" : "patch info data is not valid", setup.catalog_vkn.c_str(),
                   static_cast<long long>(setup.source_version), PrintPatchCatalog(patch_catalog_vkn_).c_str(),
                   static_cast<long long>(patch_version), static_cast<long long>(setup.version_difference));
  setup.callback(false);
}

void UlvoCatalog::CreateSourceCatalog(std::int64_t source_version, std::uint32_t version_difference,
                                      const std::string& catalog_vkn) {
  CatalogSettings settings = GetSettings();
  settings.version = source_version;
  auto source = std::make_shared<UlvoCatalog>(catalog_vkn, settings, GetClientSettings(), false);
  SetSourceCatalog(std::move(source), version_difference);
}

bool UlvoCatalog::HasSourceConfiguration() {
  const std::shared_ptr<UlvoCatalog> source = GetSourceCatalog();
  return source && source->IsConfigurationCached();
}

void UlvoCatalog::GetPatchCatalogVersion(const std::string& patch_catalog_vkn, client::CancellationContext context,
                                         Callback<PatchCatalogVersionResponse> callback) {
  if (!IsOnline()) {
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag, "Cannot get the patch version in offline mode for patch_catalog='%s'",
                     patch_catalog_vkn.c_str());
    callback(Error::kOffline);
    return;
  }
  const std::string vkn = GetVkn().ToString();
  const std::int64_t version = GetVersion();
  read::CompatibleVersionsRequest request;
  request.WithDependencies({read::CatalogDependency(vkn, version)}).WithLimit(kCompatibleVersionsLimit);
  auto answer = [vkn, version, callback = std::move(callback)](read::CompatibleVersionsResponse response) {
    if (!response.IsSuccessful()) {
      callback(ToDataStoreError(response.GetError().GetErrorCode()));
      return;
    }
    // The first version in answer order that depends on exactly this
    // catalog at this version; names compare byte for byte.
    for (const auto& compatible : response.GetResult().GetVersions()) {
      for (const auto& dependency : compatible.GetSharedDependencies()) {
        if (dependency.GetVkn() == vkn && dependency.GetVersion() == version) {
          callback(compatible.GetVersion());
          return;
        }
      }
    }
    callback(Error::kNotFound);
  };
  read::CatalogClient& client = GetPatchCatalogClient();
  GetPendingContexts().Add(
      std::move(context),
      [&client, &request](Callback<read::CompatibleVersionsResponse> completion) {
        return client.GetCompatibleVersions(request, std::move(completion));
      },
      std::move(answer), client::OnlineOnly);
}

void UlvoCatalog::GetPatchInfo(std::uint64_t patch_catalog_version, client::CancellationContext context,
                               Callback<PatchInfoResponse> callback) {
  const std::string patch_vkn = patch_catalog_vkn_.value_or("");
  const auto patch_version = static_cast<std::int64_t>(patch_catalog_version);
  if (!IsOnline()) {
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                     "Cannot get the patch catalog offset in offline mode, patch_catalog_vkn_='%s', "
                     "patch_catalog_version=%lld",
                     patch_vkn.c_str(), static_cast<long long>(patch_version));
    callback(Error::kOffline);
    return;
  }
  const RequestTagScope tags(client::VKN(patch_vkn), patch_version);
  std::shared_ptr<read::VersionedLayerClient> client;
  {
    // A client made for another patch catalog version would read that
    // version's patch info: it is made again.
    std::lock_guard<std::mutex> lock(patching_mutex_);
    if (!patch_info_client_ || patch_info_version_ != patch_version) {
      patch_info_client_ = std::make_shared<read::VersionedLayerClient>(client::VKN(patch_vkn), kPatchInfoLayer,
                                                                        patch_version, GetClientSettings());
      patch_info_version_ = patch_version;
    }
    client = patch_info_client_;
  }
  auto answer = [client, patch_vkn, patch_version, callback = std::move(callback)](read::DataResponse response) {
    if (response.IsSuccessful()) {
      client->Protect(std::vector<std::string>{kPatchInfoPartition});
      callback(response.GetResult());
      return;
    }
    const Error error = ToDataStoreError(response.GetError().GetErrorCode());
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                     "Cannot initialize patching, failed to get patch info, patch_catalog_vkn_='%s', "
                     "patch_catalog_version=%lld, error=%s",
                     patch_vkn.c_str(), static_cast<long long>(patch_version), ErrorToString(error).c_str());
    // The platform's words go with the code ("Out of memory" tells more than
    // kUnknown alone); should even their copy not fit, the code goes alone.
    PatchInfoResponse failed(error);
    try {
      failed = PatchInfoResponse(error, std::string(response.GetError().GetMessage()));
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
    }
    callback(std::move(failed));
  };
  read::DataRequest request;
  request.WithPartitionId(std::string(kPatchInfoPartition))
      .WithFetchOption(client::OnlineIfNotFound)
      .WithPriority(kPatchInfoPriority);
  GetPendingContexts().Add(
      std::move(context),
      [&client, &request](Callback<read::DataResponse> completion) {
        return client->GetData(request, std::move(completion));
      },
      std::move(answer), client::OnlineIfNotFound);
}

void UlvoCatalog::OnPatchCatalogReady(std::uint32_t version_difference, std::uint64_t patch_catalog_version,
                                      bool store_in_cache) {
  client::TeskClientSettings settings = GetClientSettings();
  if (!store_in_cache) {
    settings.cache = std::make_shared<NonOperationalCache>();
  }
  const std::string patch_vkn = patch_catalog_vkn_.value_or("");
  SetBinaryPatchFetcher(std::make_shared<BinaryPatchFetcher>(std::move(settings), patch_vkn,
                                                             static_cast<std::int64_t>(patch_catalog_version),
                                                             static_cast<std::int32_t>(version_difference)));
  SetPatchingState(PatchingState::kReady);
  TESK_LOG_INFO(kUlvoCatalogPatchingLogTag,
                "Patch catalog is initialized successfully, patch_catalog_vkn_='%s', patch_catalog_version=%llu, "
                "catalog_version_difference=%u, store_in_cache=%s",
                patch_vkn.c_str(), static_cast<unsigned long long>(patch_catalog_version), GetVersionDifference(),
                store_in_cache ? "true" : "false");
}

std::shared_ptr<BinaryPatchFetcher> UlvoCatalog::GetReadyPatchFetcher() const {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  return patching_state_ == PatchingState::kReady ? binary_patch_fetcher_ : nullptr;
}

void UlvoCatalog::GetPatchIndexes(const std::vector<std::string>& layer_groups, client::CancellationContext context,
                                  Callback<PatchIndexesResponse> callback) {
  const std::shared_ptr<BinaryPatchFetcher> fetcher = GetReadyPatchFetcher();
  if (!fetcher) {
    TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag, "GetPatchIndexes, patching is not ready, vkn='%s', patching_state=%u",
                     GetVkn().ToString().c_str(), static_cast<unsigned>(GetPatchingState()));
    callback(NotReadyToPatch());
    return;
  }
  fetcher->GetPatchIndexes(layer_groups, std::move(context), std::move(callback));
}

void UlvoCatalog::GetPatchPartitions(const std::string& layer_group, std::vector<std::string> partition_ids,
                                     client::CancellationContext context,
                                     Callback<read::PartitionsResponse> callback) {
  const std::shared_ptr<BinaryPatchFetcher> fetcher = GetReadyPatchFetcher();
  if (!fetcher) {
    callback(read::PartitionsResponse(NotReadyToPatch(), client::NetworkStatistics{}));
    return;
  }
  fetcher->GetPatchPartitions(layer_group, std::move(partition_ids), std::move(context), std::move(callback));
}

void UlvoCatalog::StreamPatchPartitions(const std::string& layer_group, PartitionCallback partition_callback,
                                        Callback<PatchStreamResponse> callback, client::CancellationContext context) {
  const std::shared_ptr<BinaryPatchFetcher> fetcher = GetReadyPatchFetcher();
  if (!fetcher) {
    callback(PatchStreamResponse(NotReadyToPatch(), client::NetworkStatistics{}));
    return;
  }
  fetcher->StreamPatchPartitions(layer_group, std::move(partition_callback), std::move(callback), std::move(context));
}

void UlvoCatalog::GetBundlePatch(const std::string& layer_group, const geo::TileKey& bundle_root,
                                 client::CancellationContext context, Callback<read::DataResponse> callback) {
  const std::shared_ptr<BinaryPatchFetcher> fetcher = GetReadyPatchFetcher();
  if (!fetcher) {
    callback(read::DataResponse(NotReadyToPatch(), client::NetworkStatistics{}));
    return;
  }
  fetcher->GetBundlePatch(layer_group, bundle_root, std::move(context), std::move(callback));
}

void UlvoCatalog::ReleasePatchInfo() {
  std::shared_ptr<read::VersionedLayerClient> client;
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    client = patch_info_client_;
  }
  if (!client) {
    TESK_LOG_DEBUG(kUlvoCatalogPatchingLogTag, "ReleasePatchInfo skipped, no client");
    return;
  }
  client->Release(std::vector<std::string>{kPatchInfoPartition});
}

void UlvoCatalog::ReleaseLatestVersionRecord() {
  const std::shared_ptr<cache::KeyValueCache>& cache = GetClientSettings().cache;
  if (!cache) {
    return;
  }
  const std::string key = cache::KeyGenerator::CreateLatestVersionKey(GetVkn().ToString());
  if (cache->IsProtected(key)) {
    cache->Release({key});
  }
}

void UlvoCatalog::PrewarmPatching(const std::string& layer_group, client::CancellationContext context,
                                  Callback<NoResultErrorResponse> callback) {
  if (GetBundlePatcher(layer_group)) {
    callback(client::ApiNoResult{});
    return;
  }
  RetrieveLayerGroupConfigurations(
      layer_group, std::move(context),
      [this, layer_group, callback = std::move(callback)](ConfigurationDataResponse source,
                                                          ConfigurationDataResponse target) {
        const std::string vkn = GetVkn().ToString();
        if (!source.IsSuccessful()) {
          TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                           "PrewarmPatching, failed to retrieve source configuration, vkn='%s', layer_group=%s, "
                           "source_configuration_error=%s",
                           vkn.c_str(), layer_group.c_str(), ErrorToString(source.GetError()).c_str());
          MarkLayerGroupUnpatchable(layer_group);
          callback(NoResultErrorResponse::FailedLike(source));
          return;
        }
        if (!target.IsSuccessful()) {
          TESK_LOG_WARNING(kUlvoCatalogPatchingLogTag,
                           "PrewarmPatching, failed to retrieve target configuration, vkn='%s', layer_group=%s, "
                           "target_configuration_error=%s",
                           vkn.c_str(), layer_group.c_str(), ErrorToString(target.GetError()).c_str());
          callback(NoResultErrorResponse::FailedLike(target));
          return;
        }
        // A configuration without the group has nothing to build from.
        if (!StoreBundlePatcher(layer_group, source.GetResult().layer_group_configuration,
                                target.GetResult().layer_group_configuration)) {
          callback(Error::kInvalidData);
          return;
        }
        // Callers never wait for the patcher; this line tells when it came.
        TESK_LOG_DEBUG(kUlvoCatalogPatchingLogTag, "PrewarmPatching, bundle patcher ready, vkn='%s', layer_group=%s",
                       vkn.c_str(), layer_group.c_str());
        callback(client::ApiNoResult{});
      });
}

}  // namespace tesk::quellan::datastore
