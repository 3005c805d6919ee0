#pragma once

#include <type_traits>

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiError.h"

namespace tesk::quellan::datastore {

/// The answer an operation delivers when it was cancelled, or refused because
/// its registry is closed: not successful, an empty result (empty list or
/// map, null pointer, zero byte counts), and as error kRequestCancelled for
/// answers that carry the data store's Error, or the platform's cancelled
/// ApiError (kCancelled, HTTP status -5, "Cancelled", not retryable).
template <typename Response>
Response MakeCancelledResponse() {
  using ErrorType = typename Response::ErrorType;
  if constexpr (std::is_same_v<ErrorType, Error>) {
    return Response(Error::kRequestCancelled);
  } else {
    static_assert(std::is_same_v<ErrorType, client::ApiError>,
                  "a cancelled answer exists for Error and ApiError answers only");
    return Response(client::ApiError::Cancelled());
  }
}

}  // namespace tesk::quellan::datastore
