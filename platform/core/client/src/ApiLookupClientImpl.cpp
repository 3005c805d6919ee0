/*
 * Finds the client for a service and version by trying sources in order: the catalog endpoint
 * provider, the in-memory client cache, the disk cache, then the lookup service. The fetch options
 * decide whether the caches are read and whether an online answer is written to disk. A URL found
 * on disk or online passes through UpdateClientCache, which adds or refreshes the in-memory entry
 * and its expiry. cache_mutex_ guards that map and is not held during disk or network calls.
 */
#include "platform/core/client/src/ApiLookupClientImpl.h"

#include <algorithm>
#include <utility>

#include "platform/core/client/ApiCacheRepository.h"
#include "platform/core/client/GetMaxAge.h"
#include "platform/core/log/Log.h"
#include "platform/core/utils/Url.h"

namespace tesk::client {
namespace {

constexpr char kApiLookupClientImplLogTag[] = "ApiLookupClientImpl";
// Lifetime of an in-memory entry when the lookup answer gave no usable max-age.
constexpr std::int32_t kDefaultMaxAgeSeconds = 3600;
// The disk cache hands back a URL without a lifetime, so a client made from it is kept in memory
// for this long before the disk is asked again.
constexpr std::int32_t kDiskCacheHitMaxAgeSeconds = 300;

// Without a provider the lookup client is built with an empty base URL.
std::string LookupEndpoint(const VKN& resource, const TeskClientSettings& settings) {
  return settings.lookup_endpoint_provider ? settings.lookup_endpoint_provider(resource.GetPartition())
                                           : std::string();
}

}  // namespace

ApiLookupClientImpl::ApiLookupClientImpl(const VKN& resource, const TeskClientSettings& settings)
    : resource_(resource),
      resource_text_(resource.ToString()),
      settings_(settings),
      lookup_client_(settings, LookupEndpoint(resource, settings)) {}

ApiLookupClientImpl::LookupApiResponse ApiLookupClientImpl::LookupApi(const std::string& service,
                                                                      const std::string& version,
                                                                      FetchOptions options,
                                                                      CancellationContext context) {
  // A catalog endpoint wins before the options are looked at, so even CacheOnly and OnlineOnly get
  // this client, and neither cache is read or written.
  TeskClient catalog_client = CreateCatalogEndpointClient(service);
  if (!catalog_client.GetBaseUrl().empty()) {
    return catalog_client;
  }

  const char* service_text = service.c_str();
  const char* version_text = version.c_str();
  const char* resource_text = resource_text_.c_str();
  // OnlineOnly and CacheWithUpdate skip both caches and go straight to the lookup service.
  if (options != OnlineOnly && options != CacheWithUpdate) {
    if (auto cached = LookupApiInCache(service, version)) {
      return std::move(*cached);
    }
    // CacheOnly must stop here, before any network call; the other options that read the cache go
    // on after a miss.
    if (options == CacheOnly) {
      return ApiError(ErrorCode::kNotFound, "CacheOnly: resource not found in cache");
    }
  }

  // "config" is looked up in the platform's API list, any other service in the list of this
  // resource.
  ApisResponse answer = service == "config" ? LookupPlatformApis(context) : LookupResourceApis(context);
  if (!answer.IsSuccessful()) {
    TESK_LOG_WARNING(kApiLookupClientImplLogTag, "LookupApi(%s/%s) unsuccessful, vkn='%s', error='%s'", service_text,
                     version_text, resource_text, client::ErrorLogText(answer.GetError()).c_str());
    return answer.GetError();
  }
  const ApisResult& result = answer.GetResult();
  // The whole answer is stored, not just the requested service, so one request can serve later
  // lookups of its other entries.
  if (options == OnlineIfNotFound) {
    PutToDiskCache(result);
  }

  // The first entry with equal service and version decides. If its base URL is empty, as ParseApis
  // leaves it when the field is missing or not a string, the service counts as not found, even if
  // a later duplicate has a URL.
  const auto found = std::find_if(result.apis.begin(), result.apis.end(), [&](const Api& api) {
    return api.GetApi() == service && api.GetVersion() == version;
  });
  if (found != result.apis.end() && !found->GetBaseUrl().empty()) {
    TESK_LOG_DEBUG(kApiLookupClientImplLogTag, "LookupApi(%s/%s) found, vkn='%s', service_url='%s'", service_text,
                   version_text, resource_text, found->GetBaseUrl().c_str());
    return UpdateClientCache(found->GetBaseUrl(), service + version, result.max_age);
  }
  TESK_LOG_WARNING(kApiLookupClientImplLogTag, "LookupApi(%s/%s) service not found, vkn='%s'", service_text,
                   version_text, resource_text);
  return ApiError(ErrorCode::kServiceUnavailable, "Service/Version not available for given VKN");
}

// Appends the service and catalog to the provider's URL: "blob" adds "/blobstore/catalogs/" and
// the catalog string, "query" adds "/query/catalogs/" and an empty service just "/catalogs/". A
// missing provider or an empty URL yields a client without a base URL, which LookupApi takes as
// the sign to go on.
TeskClient ApiLookupClientImpl::CreateCatalogEndpointClient(const std::string& service) const {
  if (!settings_.catalog_endpoint_provider) {
    return TeskClient(settings_);
  }
  std::string url = settings_.catalog_endpoint_provider(resource_);
  if (url.empty()) {
    return TeskClient(settings_);
  }
  if (service == "blob") {
    url.append("/blobstore");
  } else if (!service.empty()) {
    url.append("/").append(service);
  }
  url.append("/catalogs/").append(resource_.ToCatalogVKNString());
  return TeskClient(settings_, std::move(url));
}

std::optional<TeskClient> ApiLookupClientImpl::LookupApiInCache(const std::string& service,
                                                                const std::string& version) {
  const std::string key = service + version;
  {
    // This scope has to end before UpdateClientCache is called below, since that locks the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto entry = client_cache_.find(key);
    // An expired entry stays in the map; UpdateClientCache later gives it a new expiry instead of
    // inserting a second one.
    if (entry != client_cache_.end() && std::chrono::steady_clock::now() < entry->second.expiry) {
      TESK_LOG_DEBUG(kApiLookupClientImplLogTag, "LookupApi(%s/%s) found in client cache, vkn='%s'", service.c_str(),
                     version.c_str(), resource_text_.c_str());
      return entry->second.client;
    }
  }
  ApiCacheRepository repository(resource_, settings_.cache);
  if (const auto url = repository.Get(service, version)) {
    TESK_LOG_DEBUG(kApiLookupClientImplLogTag, "LookupApi(%s/%s) found in disk cache, vkn='%s'", service.c_str(),
                   version.c_str(), resource_text_.c_str());
    return UpdateClientCache(*url, key, kDiskCacheHitMaxAgeSeconds);
  }
  TESK_LOG_DEBUG(kApiLookupClientImplLogTag, "LookupApi(%s/%s) cache miss in disk cache, vkn='%s'", service.c_str(),
                 version.c_str(), resource_text_.c_str());
  return std::nullopt;
}

// A max_age of zero or less still returns a usable client, but its entry has already expired, so
// the next cached lookup goes to disk.
TeskClient ApiLookupClientImpl::UpdateClientCache(const std::string& base_url, const std::string& key,
                                                  const std::optional<std::int32_t>& max_age) {
  const auto expiry = std::chrono::steady_clock::now() + std::chrono::seconds(max_age.value_or(kDefaultMaxAgeSeconds));
  // The returned client is copied out of the map before this lock is released, so no other thread
  // can change the entry during the copy.
  std::lock_guard<std::mutex> lock(cache_mutex_);
  const auto entry = client_cache_.find(key);
  if (entry == client_cache_.end()) {
    return client_cache_.emplace(key, ClientWithExpiry{TeskClient(settings_, base_url), expiry})
        .first->second.client;
  }
  // Copies share their state: clients handed out before see the new URL.
  if (entry->second.client.GetBaseUrl() != base_url) {
    entry->second.client.SetBaseUrl(base_url);
  }
  entry->second.expiry = expiry;
  return entry->second.client;
}

void ApiLookupClientImpl::PutToDiskCache(const ApisResult& answer) const {
  ApiCacheRepository repository(resource_, settings_.cache);
  for (const Api& api : answer.apis) {
    // max_age is passed on as received, possibly unset; the default used for the in-memory cache
    // is not applied here.
    repository.Put(api.GetApi(), api.GetVersion(), api.GetBaseUrl(), answer.max_age);
  }
}

ApisResponse ApiLookupClientImpl::LookupPlatformApis(CancellationContext context) const {
  return CallLookupService("/platform/apis", std::move(context));
}

ApisResponse ApiLookupClientImpl::LookupResourceApis(CancellationContext context) const {
  // Encoded, so that a name holding '/', '?' or '#' stays one path segment.
  return CallLookupService("/resources/" + utils::UrlEncodePathSegment(resource_text_) + "/apis", std::move(context));
}

ApisResponse ApiLookupClientImpl::CallLookupService(const std::string& path, CancellationContext context) const {
  HttpResponse response = lookup_client_.CallApi(path, "GET", {}, {{"Accept", "application/json"}},
                                                 TeskClient::ParametersType(), nullptr, std::string(),
                                                 std::move(context));
  // Anything but 200 is an error, other 2xx statuses included: 204 becomes kUnknown. The response
  // body serves as the error message.
  if (response.GetStatus() != 200) {
    return ApiError(response.GetStatus(), response.GetResponseAsString());
  }
  // A body that does not parse comes back as an ApiError, so LookupApi handles it like a failed
  // request. A JSON object parses to an empty list and ends as service not found.
  return ParseApis(response.GetResponseAsString(), GetMaxAge(response.GetHeaders()));
}

}  // namespace tesk::client
