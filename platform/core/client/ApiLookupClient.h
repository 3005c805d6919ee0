#pragma once

#include <memory>
#include <string>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/TeskClient.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"

namespace tesk::client {

class ApiLookupClientImpl;

/// Finds the base URL of a platform service for one resource name: from the
/// settings' catalog-endpoint provider, from its own cache of clients or the
/// settings' cache (as the fetch option allows), or from the lookup service,
/// whose answers it writes back to the caches.
///
/// The resource name and the settings are held by reference: their owner
/// keeps both, in place, for as long as any copy of this client lives.
/// Copies share one state.
class ApiLookupClient {
 public:
  using LookupApiResponse = ApiResponse<TeskClient, ApiError>;

  /// Asks the settings' lookup-endpoint provider once for the partition of
  /// `resource`; sends nothing.
  ApiLookupClient(const VKN& resource, const TeskClientSettings& settings);

  /// A client bound to the base URL of `service` in `version`, or the error
  /// of the lookup. Synchronous; `context` reaches every network call.
  LookupApiResponse LookupApi(const std::string& service, const std::string& version, FetchOptions options,
                              CancellationContext context);

 private:
  std::shared_ptr<ApiLookupClientImpl> impl_;
};

}  // namespace tesk::client
