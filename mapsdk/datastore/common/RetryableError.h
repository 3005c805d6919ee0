#pragma once

#include "mapsdk/datastore/common/Error.h"

namespace tesk::quellan::datastore {

/// Whether a failure may go away by itself, so that asking again later makes
/// sense: kNotReady, kRequestCancelled, kTimeOut, kInternalServerFailure,
/// kServiceUnavailable, kTooManyRequests, kNetworkConnectionError and
/// kParallelRequest. Every other value, kNone included, is not.
constexpr bool IsRetryableError(Error error) {
  switch (error) {
    case Error::kNotReady:
    case Error::kRequestCancelled:
    case Error::kTimeOut:
    case Error::kInternalServerFailure:
    case Error::kServiceUnavailable:
    case Error::kTooManyRequests:
    case Error::kNetworkConnectionError:
    case Error::kParallelRequest:
      return true;
    default:
      return false;
  }
}

}  // namespace tesk::quellan::datastore
