#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/SizeEstimationHelper.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;
using manager_log::StreamLine;

const char* CommitPolicyName(CommitPolicy policy) {
  switch (policy) {
    case CommitPolicy::kOnFirstRegion:
      return "OnFirstRegion";
    case CommitPolicy::kOnComplete:
      return "OnComplete";
  }
  return "Unknown";
}

/// The catalog's offline-version record, else the version the journal
/// records for it; read from one cache.
std::optional<std::int64_t> FindAvailableVersion(GeneralizedCache& cache, const std::string& vkn) {
  UpdateRepository<GeneralizedCache> repository(&cache);
  if (const std::optional<std::int64_t> version = repository.GetVersion(vkn, VersionKind::kOffline)) {
    TESK_LOG_INFO(kLogTag, "Found available version in a cache record, vkn='%s', version=%lld", vkn.c_str(),
                  static_cast<long long>(*version));
    return version;
  }
  const JournalResponse journal = repository.GetJournal();
  if (!journal.IsSuccessful()) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> version = JournalAlgorithmsQuery(journal.GetResult(), vkn).GetCatalogVersion();
  if (version) {
    TESK_LOG_INFO(kLogTag, "Found available version in the journal, vkn='%s', version=%lld", vkn.c_str(),
                  static_cast<long long>(*version));
  } else {
    TESK_LOG_INFO(kLogTag, "No available version in the journal, vkn='%s'", vkn.c_str());
  }
  return version;
}

}  // namespace

client::ApiResponse<std::int64_t, Error> CacheUpdateManager::GetAvailableProtectedVersion(const std::string& vkn) {
  const RequestTagScope scope("GetAvailableProtectedVersion");
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  if (!helper) {
    TESK_LOG_WARNING(kLogTag, "GetAvailableProtectedVersion: not initialized, aborting operation");
    return Error::kPreconditionFailed;
  }
  std::optional<std::int64_t> version;
  helper->Execute([&version, &vkn](GeneralizedCache& cache) { version = FindAvailableVersion(cache, vkn); });
  if (!version) {
    return Error::kNotFound;
  }
  return *version;
}

AbstractCacheUpdateManager::TokenResponse CacheUpdateManager::GetEstimatedUpdateSize(
    CatalogHandle catalog_handle, const EstimatedUpdateSizeRequest& request, EstimatedUpdateSizeCallback callback) {
  const RequestTagScope scope("GetEstimatedUpdateSize");
  if (const std::optional<Error> refusal = CheckPrecondition(CacheUpdateOperation::kGetEstimatedUpdateSize)) {
    return *refusal;
  }
  if (!online_.load()) {
    if (logging::Log::IsEnabled(logging::Level::kWarning, kLogTag)) {
      const std::string line =
          StreamLine("GetEstimatedUpdateSize", this, ", " + std::to_string(catalog_handle), "Offline");
      TESK_LOG_WARNING(kLogTag, "%s", line.c_str());
    }
    return Error::kOffline;
  }
  auto helper = std::make_shared<SizeEstimationHelper>(&catalog_manager_, settings_, GetCacheHelper());
  client::CancellationContext context;
  std::function<void(EstimatedUpdateSizeResponse)> request_callback =
      [scheduler = scheduler_, pending = pending_requests_, helper,
       callback = std::move(callback)](EstimatedUpdateSizeResponse response) mutable {
        // The delivery first stops what the estimate may still run; the
        // helper goes with the delivery.
        operation_frame::QueueDelivery<EstimatedUpdateSizeResponse>(
            scheduler, pending,
            [helper = std::move(helper), callback = std::move(callback)](EstimatedUpdateSizeResponse answer) mutable {
              helper->CancelAll();
              if (callback) {
                callback(std::move(answer));
              }
            },
            std::move(response));
      };
  std::optional<std::function<void(EstimatedUpdateSizeResponse)>> finish =
      operation_frame::Register(pending_contexts_, context, operation_frame::RequestKind::kOnline,
                                std::move(request_callback));
  if (finish) {
    helper->EstimateUpdateSize(catalog_handle, GetJournal(), request, std::move(*finish), context);
  }
  return MakeCancellationToken(context);
}

AbstractCacheUpdateManager::PendingUpdateResponse CacheUpdateManager::GetPendingUpdateParameters() {
  const RequestTagScope scope("GetPendingUpdateParameters");
  if (const std::optional<Error> refusal = CheckPrecondition(CacheUpdateOperation::kGetPendingUpdateParameters)) {
    return *refusal;
  }
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  UpdateRepository<AbstractCacheHelper> repository(helper.get());
  if (!repository.HasJournalBackup()) {
    if (logging::Log::IsEnabled(logging::Level::kInfo, kLogTag)) {
      const std::string line = StreamLine("GetPendingUpdateParameters", this, "", "No journal backup");
      TESK_LOG_INFO(kLogTag, "%s", line.c_str());
    }
    return Error::kNotFound;
  }
  const JournalBackupResponse backup = repository.GetJournalBackup();
  if (!backup.IsSuccessful()) {
    if (logging::Log::IsEnabled(logging::Level::kError, kLogTag)) {
      const std::string line = StreamLine("GetPendingUpdateParameters", this, "",
                                          std::string("Failed to get journal backup, error=") +
                                              ErrorToString(backup.GetError()));
      TESK_LOG_ERROR(kLogTag, "%s", line.c_str());
    }
    return backup.GetError();
  }
  std::optional<PendingUpdateParameters> parameters;
  const journal::UpdateRecord& update = backup.GetResult().update;
  if (!update.catalog_vkn.empty()) {
    parameters = PendingUpdateParameters{update.catalog_vkn, update.base_version, update.target_version,
                                         update.layer_groups, update.commit_policy};
  } else {
    parameters = GetJournal()->Read([&backup](const journal::CommonJournal& current) {
      return JournalAlgorithmsQuery::GetPendingUpdateParameters(backup.GetResult().journal, current);
    });
  }
  if (!parameters) {
    TESK_LOG_ERROR(kLogTag, "GetPendingUpdateParameters: journal backup does not contain update parameters");
    return Error::kNotFound;
  }
  TESK_LOG_INFO(kLogTag,
                "GetPendingUpdateParameters: pending update parameters, catalog_vkn=%s, base_version=%lld, "
                "target_version=%lld, layer_groups=[%s], commit_policy=%s",
                parameters->catalog_vkn.c_str(), static_cast<long long>(parameters->base_version),
                static_cast<long long>(parameters->target_version), JoinForLog(parameters->layer_groups).c_str(),
                CommitPolicyName(parameters->commit_policy));
  return *std::move(parameters);
}

}  // namespace tesk::quellan::datastore
