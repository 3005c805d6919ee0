#pragma once

#include <memory>
#include <utility>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// The token an asynchronous operation answers its caller: it cancels the
/// given cancellation contexts, in order (each at most once; a context that
/// is already cancelled is left alone). The operation still answers through
/// its completion, normally with the cancelled answer.
template <typename... Contexts>
client::CancellationToken MakeCancellationToken(client::CancellationContext context, Contexts... more) {
  return client::CancellationToken([context, more...]() mutable {
    context.CancelOperation();
    (more.CancelOperation(), ...);
  });
}

/// A token whose cancel calls `cancel` on `object`, which it keeps alive.
template <typename T>
client::CancellationToken MakeCancellationToken(std::shared_ptr<T> object, void (T::*cancel)()) {
  return client::CancellationToken([object = std::move(object), cancel] { ((*object).*cancel)(); });
}

}  // namespace tesk::quellan::datastore
