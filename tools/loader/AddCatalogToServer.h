#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/ApiResponse.h"

namespace sorv::maps::ulvo {

/// The patch catalog of the two built-in catalogs ("…:ulvo" and
/// "…:ulvo-japan"): the name with "-patch" appended. Any other name, also
/// one that merely begins with a built-in id, has none.
std::optional<std::string> PatchCatalogOf(const std::string& vkn);

/// Adds a catalog to the server with the loader's catalog settings and
/// waits for the server's answer, which it returns unchanged: the version
/// and the credentials (may be none) as given, the patch catalog of
/// PatchCatalogOf, prewarming on, and cached data kept for 30 days. Logs
/// nothing; the caller reports a failed answer. Blocks the calling thread.
tesk::client::ApiResponse<tesk::quellan::datastore::CatalogHandle, tesk::quellan::datastore::Error>
AddCatalogToServer(tesk::quellan::datastore::AbstractDataStoreServer& server, const std::string& vkn,
                   std::optional<std::int64_t> version,
                   std::optional<tesk::authentication::AccessKeyCredentials> credentials);

}  // namespace sorv::maps::ulvo
