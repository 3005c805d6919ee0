#include "mapsdk/catalog/Catalog.h"

#include <utility>

namespace tesk::quellan::datastore {

Catalog::Catalog(const std::string& vkn, const CatalogSettings& settings, client::TeskClientSettings client_settings,
                 bool online)
    : client_settings_(std::move(client_settings)), online_(online), version_(settings.version), vkn_(vkn) {
  if (client_settings_.authentication_settings) {
    std::lock_guard<std::mutex> lock(token_provider_mutex_);
    auto& authentication = *client_settings_.authentication_settings;
    if (authentication.token_provider) {
      token_provider_ = MutableTokenProvider(authentication.token_provider);
    }
    // Every client made from these settings asks the replaceable provider,
    // so SetTokenProvider reaches clients that exist already.
    authentication.token_provider = [provider = token_provider_](client::CancellationContext& context) {
      return provider(context);
    };
  }
  catalog_client_ = std::make_unique<dataservice::read::CatalogClient>(client::VKN(vkn), client_settings_);
}

Catalog::~Catalog() {
  // Callbacks still to come may reach members of this catalog: wait for
  // every one of them before any member goes.
  pending_contexts_.CancelAllAndWait();
}

std::int64_t Catalog::GetVersion() const {
  std::shared_lock<std::shared_mutex> lock(state_lock_);
  return version_.value_or(-1);
}

void Catalog::SetVersion(std::int64_t version) {
  LayerClients dropped;
  {
    std::unique_lock<std::shared_mutex> lock(state_lock_);
    dropped.swap(layer_clients_);
    version_ = version;
  }
  // A client goes once its last user lets it go; when that is this call, its
  // requests are answered before it returns, outside the catalog's lock.
}

void Catalog::SetOnline(bool online) {
  const bool was_online = online_.exchange(online);
  if (was_online && !online) {
    pending_contexts_.CancelPending();
  }
}

void Catalog::SetTokenProvider(TokenProviderCallback provider) {
  std::lock_guard<std::mutex> lock(token_provider_mutex_);
  token_provider_.SetProvider(std::move(provider));
}

client::FetchOptions Catalog::ResolveFetchOption(client::FetchOptions requested) const {
  return online_.load() ? requested : client::CacheOnly;
}

Catalog::CatalogSettings Catalog::GetSettings() const {
  std::shared_lock<std::shared_mutex> lock(state_lock_);
  CatalogSettings settings;
  settings.version = version_;
  settings.authentication_settings = client_settings_.authentication_settings;
  settings.default_cache_expiration = client_settings_.default_cache_expiration.count();
  return settings;
}

std::shared_ptr<Catalog::LayerClient> Catalog::GetLayerClient(const std::string& layer) {
  {
    std::shared_lock<std::shared_mutex> lock(state_lock_);
    const auto found = layer_clients_.find(layer);
    if (found != layer_clients_.end()) {
      return found->second;
    }
  }
  std::unique_lock<std::shared_mutex> lock(state_lock_);
  const auto found = layer_clients_.find(layer);
  if (found != layer_clients_.end()) {
    return found->second;
  }
  auto client = std::make_shared<LayerClient>(vkn_, layer, version_, client_settings_);
  layer_clients_.emplace(layer, client);
  return client;
}

void Catalog::CancelPendingRequests() { pending_contexts_.CancelAllNoWait(); }

void Catalog::CancelPendingRequestsAndWait() { pending_contexts_.CancelAllAndWait(); }

}  // namespace tesk::quellan::datastore
