#pragma once

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// What an asynchronous whole-tile load of one catalog answers at once:
/// the token that cancels it and `started` when it runs (the callback will
/// be called once), or the error that refused it (the callback is never
/// called).
struct AsyncLoadStart {
  client::CancellationToken token;
  Error error = Error::kNone;
  bool success = false;
  bool started = false;
};

}  // namespace tesk::quellan::datastore
