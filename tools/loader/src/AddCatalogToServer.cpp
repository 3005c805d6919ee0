/*
 * Adds a catalog to a data store server with the loader's fixed settings: prewarmed, cached for 30
 * days by default, and paired with a patch catalog when its name is a built-in one.
 */
#include "tools/loader/AddCatalogToServer.h"

#include <utility>

namespace sorv::maps::ulvo {
namespace {

constexpr const char* kBuiltInCatalogs[] = {
    "vkn:varnok:data::tesk-varnok:ulvo",
    "vkn:varnok:data::tesk-varnok:ulvo-japan",
};
constexpr std::int64_t kCacheExpirationSeconds = 30 * 24 * 60 * 60;

}  // namespace

// The comparison is exact, so "vkn:varnok:data::tesk-varnok:ulvo" yields that name with "-patch"
// appended, while a name that differs in one letter or already ends in "-patch" yields none.
std::optional<std::string> PatchCatalogOf(const std::string& vkn) {
  for (const char* built_in : kBuiltInCatalogs) {
    if (vkn == built_in) {
      return vkn + "-patch";
    }
  }
  return std::nullopt;
}

tesk::client::ApiResponse<tesk::quellan::datastore::CatalogHandle, tesk::quellan::datastore::Error>
AddCatalogToServer(tesk::quellan::datastore::AbstractDataStoreServer& server, const std::string& vkn,
                   std::optional<std::int64_t> version,
                   std::optional<tesk::authentication::AccessKeyCredentials> credentials) {
  tesk::quellan::datastore::AddCatalogSettings settings;
  settings.version = version;
  settings.credentials = std::move(credentials);
  settings.patch_catalog = PatchCatalogOf(vkn);
  settings.prewarm_catalog = true;
  settings.default_cache_expiration = kCacheExpirationSeconds;
  return server.AddCatalog(vkn, std::move(settings));
}

}  // namespace sorv::maps::ulvo
