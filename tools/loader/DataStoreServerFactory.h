#pragma once

#include <functional>
#include <memory>

#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"

namespace sorv::maps::ulvo {

/// Makes the data-store server of one tile load from the complete settings
/// that DataStoreServerBuilder fills, and initialises it. The server may
/// fail to initialise: it reports that through its own log lines and later
/// answers, so the factory answers it all the same. Null, or an exception,
/// means no server could be made at all; the tile then fails.
///
/// The factory must not keep the settings: the engine counts on the
/// scheduler and the network ending with the server it made. Called on the
/// loader's main thread.
using DataStoreServerFactory = std::function<std::shared_ptr<tesk::quellan::datastore::AbstractDataStoreServer>(
    tesk::quellan::datastore::DataStoreServerSettings)>;

}  // namespace sorv::maps::ulvo
