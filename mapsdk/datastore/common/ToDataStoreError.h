#pragma once

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ErrorCode.h"

namespace tesk::quellan::datastore {

/// The one mapping from a platform failure code to the data store's result
/// code. It looks at the code alone; every value it does not know, 0 among
/// them, gives kUnknown, and no code gives kNone. Reentrant.
Error ToDataStoreError(client::ErrorCode code);

}  // namespace tesk::quellan::datastore
