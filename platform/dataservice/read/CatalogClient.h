#pragma once

#include <functional>
#include <memory>

#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/dataservice/read/CatalogVersionRequest.h"
#include "platform/dataservice/read/CompatibleVersionsRequest.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/FutureWithToken.h"
#include "platform/dataservice/read/VersionsRequest.h"

namespace tesk::dataservice::read {

class CatalogClientImpl;

/// Answers the catalog-level questions about one catalog: its latest
/// version, its versions between two versions, and its versions compatible
/// with a set of dependencies. Every request runs as a task and answers
/// exactly once, also when cancelled or when the client is destroyed.
/// Without a cache in the settings the client keeps one in memory.
class CatalogClient {
 public:
  template <typename Response>
  using Callback = std::function<void(Response)>;

  CatalogClient(client::VKN catalog, client::TeskClientSettings settings);
  ~CatalogClient();

  CatalogClient(const CatalogClient&) = delete;
  CatalogClient& operator=(const CatalogClient&) = delete;
  CatalogClient(CatalogClient&&) noexcept;
  CatalogClient& operator=(CatalogClient&&) noexcept;

  FutureWithToken<CatalogVersionResponse> GetLatestVersion(CatalogVersionRequest request);
  client::CancellationToken GetLatestVersion(CatalogVersionRequest request, Callback<CatalogVersionResponse> callback);
  client::CancellationToken ListVersions(VersionsRequest request, Callback<VersionInfosResponse> callback);
  client::CancellationToken GetCompatibleVersions(CompatibleVersionsRequest request,
                                                  Callback<CompatibleVersionsResponse> callback);

 private:
  std::unique_ptr<CatalogClientImpl> impl_;
};

}  // namespace tesk::dataservice::read
