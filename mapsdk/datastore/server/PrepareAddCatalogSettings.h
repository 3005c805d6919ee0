#pragma once

#include "mapsdk/datastore/common/AddCatalogSettings.h"
#include "mapsdk/datastore/common/PreparedServerSettings.h"

namespace tesk::quellan::datastore {

/// The settings that the catalog manager receives for a catalog added with
/// `settings`: a copy in which credentials without authentication settings
/// became a token provider of their own (signing in through the server's
/// counting network on the caller's scheduler) and the credentials are
/// dropped. With both, or without credentials, an unchanged copy. Each call
/// makes a new provider with its own token. Any thread; no failure.
AddCatalogSettings PrepareAddCatalogSettings(AddCatalogSettings settings, const PreparedServerSettings& server);

}  // namespace tesk::quellan::datastore
