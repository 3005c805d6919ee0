#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/authentication/TokenProvider.h"
#include "platform/cache/DefaultCache.h"
#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/localplatform/tests/CatalogFolderWriter.h"

namespace tesk::localplatform::testing {

/// The local platform service on an ephemeral port over the small sample in
/// a temporary folder, with a random access key, and the system's clients
/// set up to reach it: a token provider signing in with that key and
/// platform-client settings whose lookup is the service's.
class LocalPlatformFixture : public ::testing::Test {
 protected:
  LocalPlatformFixture() {
    CatalogFolderWriter::Write(temp_.Join("catalog"), SmallSample());
    std::string error;
    EXPECT_TRUE(WriteRandomCredentials(temp_.Join("credentials.properties"), "", error)) << error;
    credentials_ = authentication::AccessKeyCredentials::ReadFromFile(temp_.Join("credentials.properties"));
    EXPECT_TRUE(credentials_.has_value());
  }

  void Start(std::optional<std::int64_t> hide_above = std::nullopt) {
    LocalPlatformSettings settings(*credentials_);
    settings.catalog_folder = catalog_folder_;
    settings.port = 0;
    settings.hide_above = hide_above;
    service_ = std::make_unique<LocalPlatformService>(std::move(settings));
  }

  authentication::TokenProviderSettings TokenSettings() const {
    authentication::TokenProviderSettings settings(
        authentication::AccessKeyCredentials(credentials_->key_id, credentials_->secret, service_->TokenEndpointUrl()));
    settings.network_request_handler = network_;
    settings.retry_settings.initial_backdown_period = 1;
    return settings;
  }

  /// Platform-client settings that sign in through a new token provider and
  /// look services up at the service's lookup.
  client::TeskClientSettings ClientSettings() const {
    client::TeskClientSettings settings;
    settings.network_request_handler = network_;
    settings.retry_settings.max_attempts = 0;
    settings.authentication_settings =
        client::AuthenticationSettings{authentication::TokenProvider<300>(TokenSettings()), {}};
    const std::string lookup = service_->LookupUrl();
    settings.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
    return settings;
  }

  /// The client of `service` ("metadata", "query", "blob") for `vkn`, found
  /// through the service's lookup.
  client::TeskClient ServiceClient(const std::string& vkn, const std::string& service) {
    const client::VKN resource(vkn);
    const auto settings = ClientSettings();
    client::ApiLookupClient lookup(resource, settings);
    auto found = lookup.LookupApi(service, "v1", client::FetchOptions::OnlineOnly, {});
    EXPECT_TRUE(found.IsSuccessful()) << found.GetError().GetMessage();
    return found.GetResult();
  }

  /// A fresh default cache in the temporary folder.
  std::shared_ptr<cache::DefaultCache> OpenCache() const {
    cache::CacheSettings settings;
    settings.disk_path_mutable = temp_.Join("cache");
    auto cache = std::make_shared<cache::DefaultCache>(settings);
    EXPECT_EQ(cache->Open(), cache::DefaultCache::OpenResult::Success);
    return cache;
  }

  test::TempDirectory temp_;
  /// The folder Start serves: the small sample unless a test names another.
  std::string catalog_folder_ = temp_.Join("catalog");
  std::optional<authentication::AccessKeyCredentials> credentials_;
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(4);
  std::unique_ptr<LocalPlatformService> service_;
};

}  // namespace tesk::localplatform::testing
