#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/AuthenticationSettings.h"

namespace tesk::quellan::datastore {

/// What a caller gives with each catalog it adds to the server; the catalogs
/// keep it as their settings. A plain value.
struct AddCatalogSettings {
  /// Cached catalog data never expires.
  static constexpr std::int64_t kNoExpiration = std::numeric_limits<std::int64_t>::max();

  /// The version to add; none means the latest, written -1 in logs and tags.
  std::optional<std::int64_t> version;
  /// Turned into a token provider when no authentication_settings are given.
  std::optional<authentication::AccessKeyCredentials> credentials;
  /// Resource name of the catalog's patch catalog.
  std::optional<std::string> patch_catalog;
  /// Prewarm the catalog's configuration once it is registered.
  bool prewarm_catalog = false;
  std::optional<client::AuthenticationSettings> authentication_settings;
  /// Seconds until cached catalog data expires; kNoExpiration prints "none".
  std::int64_t default_cache_expiration = kNoExpiration;
};

}  // namespace tesk::quellan::datastore
