/*
 * Wraps cancellation contexts in tokens: cancelling a token cancels the one context it was built
 * from, or each child in list order, and the token's function holds them until then.
 */
#include "mapsdk/datastore/client/CancelTokens.h"

#include <utility>

namespace tesk::quellan::datastore {

client::CancellationToken MakeContextToken(client::CancellationContext context) {
  return client::CancellationToken([context = std::move(context)]() mutable { context.CancelOperation(); });
}

client::CancellationToken MakeChildrenToken(std::vector<client::CancellationContext> children) {
  return client::CancellationToken([children = std::move(children)]() mutable {
    for (client::CancellationContext& child : children) {
      child.CancelOperation();
    }
  });
}

}  // namespace tesk::quellan::datastore
