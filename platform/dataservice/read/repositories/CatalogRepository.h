#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/dataservice/read/CatalogVersionRequest.h"
#include "platform/dataservice/read/CompatibleVersionsRequest.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/VersionsRequest.h"

namespace tesk::dataservice::read::repository {

/// Resolves a catalog's latest version from a version the caller sets, the
/// metadata service and the cached latest version, and forwards the version
/// list and compatible-versions queries. Synchronous and short-lived.
class CatalogRepository {
 public:
  CatalogRepository(client::VKN catalog, client::TeskClientSettings settings,
                    std::shared_ptr<client::ApiLookupClient> lookup_client);

  CatalogVersionResponse GetLatestVersion(const CatalogVersionRequest& request, client::CancellationContext context);
  CatalogVersionResponse GetLatestVersionOnline(const std::optional<std::string>& billing_tag,
                                                client::CancellationContext context);
  VersionInfosResponse ListVersions(const VersionsRequest& request, client::CancellationContext context);
  CompatibleVersionsResponse GetCompatibleVersions(const CompatibleVersionsRequest& request,
                                                   client::CancellationContext context);

 private:
  client::VKN catalog_;
  client::TeskClientSettings settings_;
  std::shared_ptr<client::ApiLookupClient> lookup_client_;
};

}  // namespace tesk::dataservice::read::repository
