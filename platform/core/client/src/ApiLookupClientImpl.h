#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/ParseApis.h"

namespace tesk::client {

/// The state that copies of an ApiLookupClient share: the lookup service's
/// client and the cache of clients by service and version.
class ApiLookupClientImpl {
 public:
  using LookupApiResponse = ApiLookupClient::LookupApiResponse;

  ApiLookupClientImpl(const VKN& resource, const TeskClientSettings& settings);

  LookupApiResponse LookupApi(const std::string& service, const std::string& version, FetchOptions options,
                              CancellationContext context);

 private:
  struct ClientWithExpiry {
    TeskClient client;
    std::chrono::steady_clock::time_point expiry;
  };

  /// The client of the catalog-endpoint provider; one with an empty base URL
  /// when there is none.
  TeskClient CreateCatalogEndpointClient(const std::string& service) const;
  std::optional<TeskClient> LookupApiInCache(const std::string& service, const std::string& version);
  TeskClient UpdateClientCache(const std::string& base_url, const std::string& key,
                               const std::optional<std::int32_t>& max_age);
  void PutToDiskCache(const ApisResult& answer) const;

  ApisResponse LookupPlatformApis(CancellationContext context) const;
  ApisResponse LookupResourceApis(CancellationContext context) const;
  ApisResponse CallLookupService(const std::string& path, CancellationContext context) const;

  const VKN& resource_;
  const std::string resource_text_;
  const TeskClientSettings& settings_;
  TeskClient lookup_client_;
  std::mutex cache_mutex_;
  std::unordered_map<std::string, ClientWithExpiry> client_cache_;
};

}  // namespace tesk::client
