#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/dataservice/read/CatalogVersionRequest.h"
#include "platform/dataservice/read/CompatibleVersionsRequest.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/FutureWithToken.h"
#include "platform/dataservice/read/TaskSink.h"
#include "platform/dataservice/read/VersionsRequest.h"

namespace tesk::dataservice::read {

namespace repository {
class CatalogRepository;
}  // namespace repository

/// The work behind CatalogClient. The lookup client refers to the catalog
/// and the settings members, so an instance never moves while it lives.
class CatalogClientImpl {
 public:
  template <typename Response>
  using Callback = std::function<void(Response)>;

  CatalogClientImpl(client::VKN catalog, client::TeskClientSettings settings);

  CatalogClientImpl(const CatalogClientImpl&) = delete;
  CatalogClientImpl& operator=(const CatalogClientImpl&) = delete;

  FutureWithToken<CatalogVersionResponse> GetLatestVersion(CatalogVersionRequest request);
  client::CancellationToken GetLatestVersion(CatalogVersionRequest request, Callback<CatalogVersionResponse> callback);
  client::CancellationToken ListVersions(VersionsRequest request, Callback<VersionInfosResponse> callback);
  client::CancellationToken GetCompatibleVersions(CompatibleVersionsRequest request,
                                                  Callback<CompatibleVersionsResponse> callback);

 private:
  template <typename Request, typename Response>
  using RepositoryQuery = Response (repository::CatalogRepository::*)(const Request&, client::CancellationContext);

  // One request as one task at the client's priority, run by a repository
  // built inside the task.
  template <typename Request, typename Response>
  client::CancellationToken Schedule(Request request, Callback<Response> callback,
                                     RepositoryQuery<Request, Response> query);
  client::CancellationToken ScheduleLatestVersion(CatalogVersionRequest request,
                                                  Callback<CatalogVersionResponse> callback);

  client::VKN catalog_;
  client::TeskClientSettings settings_;
  std::shared_ptr<client::ApiLookupClient> lookup_client_;
  TaskSink task_sink_;
};

}  // namespace tesk::dataservice::read
