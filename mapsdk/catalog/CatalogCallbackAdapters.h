#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/DataServiceResponses.h"

/// Small adapters between a catalog's registered requests and their callers.
/// A catalog registers each asynchronous operation in its PendingContexts
/// (PendingContexts::Add); the completion that the registry hands out is the
/// request-completion adapter, so none is defined here. What is here turns
/// answers from one form into another, and cancels groups of contexts.
/// All are plain functions, callable from any thread.
namespace tesk::quellan::datastore {

/// The answer of a patching-readiness wait: the flag as a successful answer.
using ReadinessResponse = client::ApiResponse<bool, Error>;

/// A callback taking the readiness flag that hands it on as a successful
/// ReadinessResponse.
inline std::function<void(bool)> MakeReadinessCallback(std::function<void(ReadinessResponse)> callback) {
  return [callback = std::move(callback)](bool ready) { callback(ReadinessResponse(ready)); };
}

/// The caller's side of a readiness wait: true for a failed answer or a
/// successful true, false only for a successful false. A failed answer comes
/// only from a closed registry, where the next step is refused as cancelled.
inline std::function<void(ReadinessResponse)> MakeReadinessAnswer(std::function<void(bool)> callback) {
  return [callback = std::move(callback)](ReadinessResponse response) {
    callback(!response.IsSuccessful() || response.GetResult());
  };
}

/// A token that cancels every context of the group that is not cancelled yet.
inline client::CancellationToken MakeContextGroupToken(std::vector<client::CancellationContext> contexts) {
  return client::CancellationToken([contexts = std::move(contexts)]() mutable {
    for (auto& context : contexts) {
      if (!context.IsCancelled()) {
        context.CancelOperation();
      }
    }
  });
}

/// Each tile paired with a new child of `parent`, in list order; see
/// MakeChildCancellationContexts (a parent is linked once).
inline std::vector<std::pair<geo::TileKey, client::CancellationContext>> MakeTileCancellationContexts(
    client::CancellationContext parent, std::vector<geo::TileKey> tiles) {
  return MakeChildCancellationContexts(std::move(parent), tiles);
}

/// "none" for a successful answer, else the name of the data-store Error its
/// platform error maps to.
std::string ToLogArgument(const client::ApiResponse<client::ApiNoResult, client::ApiError>& response);
std::string ToLogArgument(const dataservice::read::PartitionsResponse& response);

}  // namespace tesk::quellan::datastore
