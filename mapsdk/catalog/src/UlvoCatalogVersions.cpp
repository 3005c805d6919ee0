#include <future>
#include <memory>
#include <string>
#include <utility>

#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/OwedAnswer.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kUlvoCatalogVersionsLogTag[] = "UlvoCatalog";
constexpr char kLatestVersionRead[] = "The latest version's read through the patch catalog";

client::ApiError ResourceNotFound() { return client::ApiError(client::ErrorCode::kNotFound, "Resource not found"); }

// The version of `catalog_vkn` that the patch catalog's version `version`
// depends on. The list holds the versions after version - 1 up to version;
// the entry for `version` itself is the one read (a service that includes
// the start lists another version first).
read::CatalogVersionResponse PickDependencyVersion(const read::model::VersionInfos& infos, std::int64_t version,
                                                   const std::string& catalog_vkn) {
  for (const read::model::VersionInfo& info : infos.GetVersions()) {
    if (info.GetVersion() != version) {
      continue;
    }
    for (const read::model::VersionDependency& dependency : info.GetDependencies()) {
      if (dependency.GetVkn() == catalog_vkn) {
        read::model::VersionResponse answer;
        answer.SetVersion(dependency.GetVersion());
        return answer;
      }
    }
    break;
  }
  return ResourceNotFound();
}

}  // namespace

void UlvoCatalog::GetLatestVersion(client::CancellationContext context,
                                   Callback<read::CatalogVersionResponse> callback) {
  // Offline, the patch catalog cannot be asked: the cached latest-version
  // record answers, as for a catalog without one.
  if (!patch_catalog_vkn_ || !IsOnline()) {
    Catalog::GetLatestVersion(std::move(context), std::move(callback));
    return;
  }
  GetLatestVersionFromPatchCatalog(GetPatchCatalogClient(), GetVkn().ToString(), std::move(context),
                                   std::move(callback));
}

client::ApiResponse<std::int64_t, Error> UlvoCatalog::GetLatestVersionSync(bool cache_only,
                                                                          std::optional<std::int64_t> start_version) {
  if (!patch_catalog_vkn_ || cache_only || !IsOnline()) {
    return Catalog::GetLatestVersionSync(cache_only, start_version);
  }
  client::TeskClientSettings settings = GetClientSettings();
  settings.task_scheduler.reset();
  read::CatalogClient client(client::VKN(*patch_catalog_vkn_), std::move(settings));
  std::promise<read::CatalogVersionResponse> promise;
  std::future<read::CatalogVersionResponse> future = promise.get_future();
  GetLatestVersionFromPatchCatalog(client, GetVkn().ToString(), client::CancellationContext(),
                                   [&promise](read::CatalogVersionResponse response) {
                                     promise.set_value(std::move(response));
                                   });
  read::CatalogVersionResponse response = future.get();
  if (response.IsSuccessful()) {
    return response.GetResult().GetVersion();
  }
  const Error error = ToDataStoreError(response.GetError().GetErrorCode());
  TESK_LOG_WARNING(kUlvoCatalogVersionsLogTag, "Failed to get the latest catalog version, error=%s, message=%s",
                   ErrorToString(error).c_str(), response.GetError().GetMessage().c_str());
  return error;
}

read::CatalogClient& UlvoCatalog::GetPatchCatalogClient() {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  if (!patch_catalog_client_) {
    patch_catalog_client_ = std::make_unique<read::CatalogClient>(client::VKN(patch_catalog_vkn_.value_or("")),
                                                                  GetClientSettings());
  }
  // Made once and never replaced, so the reference stays valid.
  return *patch_catalog_client_;
}

void UlvoCatalog::GetLatestVersionFromPatchCatalog(read::CatalogClient& client, const std::string& catalog_vkn,
                                                   client::CancellationContext context,
                                                   Callback<read::CatalogVersionResponse> callback) noexcept {
  std::shared_ptr<OwedAnswer<read::CatalogVersionResponse>> owed;
  try {
    owed = std::make_shared<OwedAnswer<read::CatalogVersionResponse>>(std::move(callback));
    read::CatalogVersionRequest request;
    request.WithStartVersion(-1).WithFetchOption(client::OnlineIfNotFound);
    auto continuation = [this, &client, catalog_vkn, context, owed](read::CatalogVersionResponse response) {
      OnPatchCatalogVersion(std::move(response), client, catalog_vkn, context, owed);
    };
    GetPendingContexts().Add(
        context,
        [&client, &request](Callback<read::CatalogVersionResponse> completion) {
          return client.GetLatestVersion(request, std::move(completion));
        },
        std::move(continuation), client::OnlineIfNotFound);
  } catch (...) {
    const std::string cause = thread::LogCaughtException(
        kUlvoCatalogVersionsLogTag, kLatestVersionRead, "could not be started, so it ends with an error");
    if (owed) {
      owed->Answer(MakeThrownResponse<read::CatalogVersionResponse>(cause), kUlvoCatalogVersionsLogTag,
                   kLatestVersionRead);
    } else if (callback) {
      thread::RunOrFail(
          kUlvoCatalogVersionsLogTag, kLatestVersionRead,
          [&] { callback(MakeThrownResponse<read::CatalogVersionResponse>(cause)); },
          [](const std::string& /*cause, logged*/) {});
    }
  }
}

void UlvoCatalog::OnPatchCatalogVersion(
    read::CatalogVersionResponse response, read::CatalogClient& client, const std::string& catalog_vkn,
    client::CancellationContext context,
    const std::shared_ptr<OwedAnswer<read::CatalogVersionResponse>>& owed) noexcept {
  if (!response.IsSuccessful()) {
    owed->Answer(std::move(response), kUlvoCatalogVersionsLogTag, kLatestVersionRead);
    return;
  }
  try {
    const std::int64_t version = response.GetResult().GetVersion();
    read::VersionsRequest request;
    request.WithStartVersion(version - 1).WithEndVersion(version);
    auto pick = [version, catalog_vkn, owed](read::VersionInfosResponse list) {
      try {
        if (!list.IsSuccessful()) {
          owed->Answer(list.GetError(), kUlvoCatalogVersionsLogTag, kLatestVersionRead);
          return;
        }
        owed->Answer(PickDependencyVersion(list.GetResult(), version, catalog_vkn), kUlvoCatalogVersionsLogTag,
                     kLatestVersionRead);
      } catch (...) {
        const std::string cause = thread::LogCaughtException(kUlvoCatalogVersionsLogTag, kLatestVersionRead,
                                                             "could not read the versions, so it ends with an error");
        owed->Answer(MakeThrownResponse<read::CatalogVersionResponse>(cause), kUlvoCatalogVersionsLogTag,
                     kLatestVersionRead);
      }
    };
    GetPendingContexts().Add(
        std::move(context),
        [&client, &request](Callback<read::VersionInfosResponse> completion) {
          return client.ListVersions(request, std::move(completion));
        },
        std::move(pick), client::OnlineIfNotFound);
  } catch (...) {
    const std::string cause = thread::LogCaughtException(
        kUlvoCatalogVersionsLogTag, kLatestVersionRead, "could not ask for the versions, so it ends with an error");
    owed->Answer(MakeThrownResponse<read::CatalogVersionResponse>(cause), kUlvoCatalogVersionsLogTag,
                 kLatestVersionRead);
  }
}

UlvoCatalog::CatalogSettings UlvoCatalog::GetSettings() const {
  CatalogSettings settings = Catalog::GetSettings();
  settings.patch_catalog = patch_catalog_vkn_;
  return settings;
}

}  // namespace tesk::quellan::datastore
