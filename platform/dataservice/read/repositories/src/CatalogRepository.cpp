/*
 * Answers version questions about one catalog by looking up the metadata service and passing the
 * request to MetadataApi. The latest version is also reconciled with the cache: the fetch option
 * decides whether the network is asked, a newer answer is stored, and a failed request falls back
 * to the cached version. Version lists and compatible versions bypass this version cache. A failed
 * lookup is returned as the error of the whole call.
 */
#include "platform/dataservice/read/repositories/CatalogRepository.h"

#include <utility>
#include <vector>

#include "platform/core/log/Log.h"
#include "platform/dataservice/read/MetadataApi.h"
#include "platform/dataservice/read/repositories/CatalogCacheRepository.h"
#include "platform/dataservice/read/repositories/src/RepositoryCommon.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kCatalogRepositoryLogTag[] = "CatalogRepository";
constexpr char kService[] = "metadata";
constexpr char kVersion[] = "v1";

// Matches the %lld in the log formats, as std::int64_t is plain long on some platforms.
long long AsLong(std::int64_t value) { return static_cast<long long>(value); }

}  // namespace

CatalogRepository::CatalogRepository(client::VKN catalog, client::TeskClientSettings settings,
                                     std::shared_ptr<client::ApiLookupClient> lookup_client)
    : catalog_(std::move(catalog)), settings_(std::move(settings)), lookup_client_(std::move(lookup_client)) {}

CatalogVersionResponse CatalogRepository::GetLatestVersionOnline(const std::optional<std::string>& billing_tag,
                                                                 client::CancellationContext context) {
  auto lookup = lookup_client_->LookupApi(kService, kVersion, client::OnlineIfNotFound, context);
  if (!lookup.IsSuccessful()) {
    return lookup.GetError();
  }
  // The latest version is always asked for from the start.
  return MetadataApi::GetLatestCatalogVersion(lookup.GetResult(), -1, billing_tag, std::move(context));
}

CatalogVersionResponse CatalogRepository::GetLatestVersion(const CatalogVersionRequest& request,
                                                           client::CancellationContext context) {
  const std::string catalog = catalog_.ToCatalogVKNString();
  CatalogCacheRepository repository(catalog_, settings_.cache, settings_.default_cache_expiration);
  const auto fetch_option = request.GetFetchOption();

  // This error is what a CacheOnly request returns when nothing is cached and no start version is
  // given.
  CatalogVersionResponse answer(client::ApiError(client::ErrorCode::kNotFound, "Failed to find version."));
  if (fetch_option != client::CacheOnly) {
    answer = GetLatestVersionOnline(request.GetBillingTag(), context);
    // Leaves before the cache is read or written, so an OnlineOnly answer, good or bad, never
    // changes the cached version.
    if (fetch_option == client::OnlineOnly) {
      return answer;
    }
    // Refused access also drops the catalog's cached records, so later cached reads cannot serve
    // them. Other failures go on to the cached version below.
    if (!answer.IsSuccessful() && answer.GetError().GetHttpStatus() == kForbidden) {
      TESK_LOG_WARNING(kCatalogRepositoryLogTag, "Latest version request ended with 403 HTTP code, vkn='%s'",
                       catalog.c_str());
      repository.Clear();
      return answer;
    }
  }

  const auto cached = repository.GetVersion();
  // Offline, the caller's start version can stand in for the latest one when the cache has none or
  // an older one. With 5 cached and a start of 8, the answer becomes 8 and is stored below; with 9
  // cached, the answer stays an error here and the last branch returns 9. A negative start version
  // is ignored.
  if (fetch_option == client::CacheOnly && request.GetStartVersion() >= 0 &&
      (!cached || cached->GetVersion() < request.GetStartVersion())) {
    model::VersionResponse user_set;
    user_set.SetVersion(request.GetStartVersion());
    answer = CatalogVersionResponse(user_set);
  }

  if (answer.IsSuccessful()) {
    const std::int64_t version = answer.GetResult().GetVersion();
    // The cached version only moves forward: if 7 is cached and the service answers 5, the caller
    // gets 5 and the cache keeps 7.
    if (!cached || cached->GetVersion() < version) {
      // A failed write is only logged, since the answer itself is still good. Without a cache,
      // PutVersion returns false, so this warning appears for each successful answer that gets
      // here.
      if (!repository.PutVersion(answer.GetResult())) {
        TESK_LOG_WARNING(kCatalogRepositoryLogTag,
                         "GetLatestVersion failed to cache latest version, vkn='%s', version=%lld", catalog.c_str(),
                         AsLong(version));
      }
      if (fetch_option == client::CacheOnly) {
        TESK_LOG_DEBUG(kCatalogRepositoryLogTag, "Latest user set version, vkn='%s', version=%lld", catalog.c_str(),
                       AsLong(version));
      } else {
        TESK_LOG_DEBUG(kCatalogRepositoryLogTag, "Latest online version, vkn='%s', version=%lld", catalog.c_str(),
                       AsLong(version));
      }
    }
  } else if (cached) {
    TESK_LOG_DEBUG(kCatalogRepositoryLogTag, "Latest cached version, vkn='%s', version=%lld", catalog.c_str(),
                   AsLong(cached->GetVersion()));
    // Replaces the error, so the caller sees a success and learns of the failed request only if
    // nothing was cached.
    answer = CatalogVersionResponse(*cached);
  }
  return answer;
}

VersionInfosResponse CatalogRepository::ListVersions(const VersionsRequest& request,
                                                     client::CancellationContext context) {
  // The lookup uses OnlineOnly here, whereas the latest-version request uses OnlineIfNotFound.
  auto lookup = lookup_client_->LookupApi(kService, kVersion, client::OnlineOnly, context);
  if (!lookup.IsSuccessful()) {
    return lookup.GetError();
  }
  return MetadataApi::ListVersions(lookup.GetResult(), request.GetStartVersion(), request.GetEndVersion(),
                                   request.GetBillingTag(), std::move(context));
}

CompatibleVersionsResponse CatalogRepository::GetCompatibleVersions(const CompatibleVersionsRequest& request,
                                                                    client::CancellationContext context) {
  auto lookup = lookup_client_->LookupApi(kService, kVersion, client::OnlineOnly, context);
  if (!lookup.IsSuccessful()) {
    return lookup.GetError();
  }
  // Rebuilds the request's dependencies as the model type that MetadataApi takes, keeping their
  // order; an empty list is passed on as it is.
  std::vector<model::CatalogVersion> dependencies;
  dependencies.reserve(request.GetDependencies().size());
  for (const auto& dependency : request.GetDependencies()) {
    dependencies.emplace_back(dependency.vkn, dependency.version);
  }
  return MetadataApi::GetCompatibleVersions(lookup.GetResult(), dependencies, request.GetLimit(),
                                            std::move(context));
}

}  // namespace tesk::dataservice::read::repository
