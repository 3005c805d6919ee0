#pragma once

#include <new>
#include <optional>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ErrorCode.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

/// The error a step's completion hands on to its job: a copy of `error`,
/// or, when even that does not fit in memory, kUnknown "out of memory" (a
/// text short enough to need none). A completion that threw instead would
/// leave the step unanswered, and the job's caller waiting for good.
/// Throws nothing.
inline std::optional<client::ApiError> StepError(const client::ApiError& error) noexcept {
  try {
    return error;
  } catch (const std::bad_alloc&) {
    thread::NoteOutOfMemory();
    return client::ApiError(client::ErrorCode::kUnknown, "out of memory");
  }
}

}  // namespace tesk::quellan::datastore
