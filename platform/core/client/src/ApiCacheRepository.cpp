#include "platform/core/client/ApiCacheRepository.h"

#include <utility>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"

namespace tesk::client {
namespace {

constexpr char kApiCacheRepositoryLogTag[] = "ApiCacheRepository";
constexpr std::int64_t kDefaultExpirySeconds = 3600;

}  // namespace

ApiCacheRepository::ApiCacheRepository(const VKN& resource, std::shared_ptr<cache::KeyValueCache> cache)
    : catalog_(resource.ToCatalogVKNString()), cache_(std::move(cache)) {}

void ApiCacheRepository::Put(const std::string& service, const std::string& version, const std::string& service_url,
                             const std::optional<std::int32_t>& max_age) {
  const std::string key = cache::KeyGenerator::CreateApiKey(catalog_, service, version);
  TESK_LOG(logging::Level::kTrace, kApiCacheRepositoryLogTag, "Put -> '%s'", key.c_str());
  // An empty base URL would send every call to a bare path until it expired.
  if (!cache_ || service_url.empty()) {
    return;
  }
  const std::int64_t expiry = max_age ? *max_age : kDefaultExpirySeconds;
  cache_->Put(key, boost::any(service_url), [&service_url] { return service_url; }, expiry);
}

std::optional<std::string> ApiCacheRepository::Get(const std::string& service, const std::string& version) {
  const std::string key = cache::KeyGenerator::CreateApiKey(catalog_, service, version);
  TESK_LOG(logging::Level::kTrace, kApiCacheRepositoryLogTag, "Get -> '%s'", key.c_str());
  if (!cache_) {
    return std::nullopt;
  }
  const boost::any value = cache_->Get(key, [](const std::string& text) { return boost::any(text); });
  const auto* url = boost::any_cast<std::string>(&value);
  if (url == nullptr || url->empty()) {
    return std::nullopt;
  }
  return *url;
}

}  // namespace tesk::client
