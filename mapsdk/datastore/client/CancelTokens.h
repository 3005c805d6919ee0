#pragma once

#include <vector>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// A token that cancels one context: its current operation runs its cancel
/// and the context stays cancelled.
client::CancellationToken MakeContextToken(client::CancellationContext context);

/// A token that owns the children of a fanned-out operation and cancels
/// each in list order; a child already cancelled is left alone.
client::CancellationToken MakeChildrenToken(std::vector<client::CancellationContext> children);

}  // namespace tesk::quellan::datastore
