/*
 * Runs catalog queries as tasks on the configured scheduler. Each public method picks a
 * CatalogRepository method and passes it to Schedule, which wraps it in a task with the request
 * and returns the task's cancellation token. The tasks share one lookup client, while each builds
 * its own repository. The future-returning overload is built on the callback one, so both treat
 * fetch options alike.
 */
#include "platform/dataservice/read/CatalogClientImpl.h"

#include <future>
#include <utility>

#include "platform/cache/CacheSettings.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/repositories/CatalogRepository.h"

namespace tesk::dataservice::read {
namespace {

constexpr char kCatalogClientImplLogTag[] = "CatalogClientImpl";
constexpr std::uint32_t kPriority = thread::TaskScheduler::kDefaultPriority;

}  // namespace

CatalogClientImpl::CatalogClientImpl(client::VKN catalog, client::TeskClientSettings settings)
    : catalog_(std::move(catalog)),
      settings_(std::move(settings)),
      lookup_client_(std::make_shared<client::ApiLookupClient>(catalog_, settings_)),
      task_sink_(settings_.task_scheduler) {
  // Filled in before any task can copy the settings, so the queries of this client work on the
  // same cache.
  if (!settings_.cache) {
    // Default cache settings name no path: the cache lives in memory only.
    settings_.cache = client::TeskClientSettingsFactory::CreateDefaultCache(cache::CacheSettings());
  }
}

template <typename Request, typename Response>
client::CancellationToken CatalogClientImpl::Schedule(Request request, Callback<Response> callback,
                                                      RepositoryQuery<Request, Response> query) {
  // The task captures copies and no `this`, so it does not reach back into the client when it
  // runs. `query` is a member pointer, called on the repository built inside the task.
  return task_sink_.AddTask(
      [catalog = catalog_, settings = settings_, lookup = lookup_client_, request = std::move(request),
       query](client::CancellationContext context) {
        repository::CatalogRepository repository(catalog, settings, lookup);
        return (repository.*query)(request, std::move(context));
      },
      std::move(callback), kPriority, client::CancellationContext());
}

client::CancellationToken CatalogClientImpl::ScheduleLatestVersion(CatalogVersionRequest request,
                                                                   Callback<CatalogVersionResponse> callback) {
  return Schedule(std::move(request), std::move(callback), &repository::CatalogRepository::GetLatestVersion);
}

client::CancellationToken CatalogClientImpl::GetLatestVersion(CatalogVersionRequest request,
                                                              Callback<CatalogVersionResponse> callback) {
  TESK_LOG(logging::Level::kTrace, kCatalogClientImplLogTag, "GetCatalog '%s'", request.CreateKey().c_str());
  if (request.GetFetchOption() != client::CacheWithUpdate) {
    return ScheduleLatestVersion(std::move(request), std::move(callback));
  }
  // The caller gets the cache-only answer; a second task refreshes the cache.
  auto cache_only = request;
  cache_only.WithFetchOption(client::CacheOnly);
  auto first = ScheduleLatestVersion(std::move(cache_only), std::move(callback));
  // The null callback means nobody hears how the refresh went; the caller's answer does not wait
  // for it, and new data shows in later calls.
  auto second = ScheduleLatestVersion(std::move(request), nullptr);
  // The caller holds one token for two tasks, so cancelling it also stops the refresh.
  return client::CancellationToken([first = std::move(first), second = std::move(second)] {
    first.Cancel();
    second.Cancel();
  });
}

FutureWithToken<CatalogVersionResponse> CatalogClientImpl::GetLatestVersion(CatalogVersionRequest request) {
  // Shared because both the callback and the returned future object hold the promise. The callback
  // must run no more than once, as a second set_value throws.
  auto promise = std::make_shared<std::promise<CatalogVersionResponse>>();
  auto token = GetLatestVersion(std::move(request),
                                [promise](CatalogVersionResponse response) { promise->set_value(std::move(response)); });
  return FutureWithToken<CatalogVersionResponse>(std::move(token), std::move(promise));
}

client::CancellationToken CatalogClientImpl::ListVersions(VersionsRequest request,
                                                          Callback<VersionInfosResponse> callback) {
  return Schedule(std::move(request), std::move(callback), &repository::CatalogRepository::ListVersions);
}

client::CancellationToken CatalogClientImpl::GetCompatibleVersions(CompatibleVersionsRequest request,
                                                                   Callback<CompatibleVersionsResponse> callback) {
  return Schedule(std::move(request), std::move(callback), &repository::CatalogRepository::GetCompatibleVersions);
}

}  // namespace tesk::dataservice::read
