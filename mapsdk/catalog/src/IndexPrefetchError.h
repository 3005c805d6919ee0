#pragma once

#include "platform/core/client/ApiError.h"

namespace tesk::quellan::datastore {

/// The answer of an index prefetch for the error it kept: an error with a
/// known kind and an HTTP status that names a kind is rebuilt from the status
/// alone (kind, status and retryable flag of that status, no message); any
/// other is answered as it stands.
inline client::ApiError RebuildPrefetchError(const client::ApiError& kept) {
  if (kept.GetErrorCode() == client::ErrorCode::kUnknown) {
    return kept;
  }
  client::ApiError rebuilt(kept.GetHttpStatus(), "");
  return rebuilt.GetErrorCode() == client::ErrorCode::kUnknown ? kept : rebuilt;
}

}  // namespace tesk::quellan::datastore
