#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/thread/OutOfMemory.h"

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

/// The causes a request is answered with when its completion was dropped
/// uncalled: while an exception unwound (out of memory, mostly), or without
/// one. Neither says anything of the data the request read.
inline constexpr const char* kUnwoundCause = "an exception ended its work";
inline constexpr const char* kLostCause = "its work ended without an answer";
/// The same, once this process ran out of memory while that work ran
/// (thread::RanOutOfMemorySince): a drop cannot see the exception that
/// unwinds it, but it can say what the process met meanwhile.
inline constexpr const char* kUnwoundAfterOutOfMemoryCause =
    "an exception ended its work after this process ran out of memory";
inline constexpr const char* kLostAfterOutOfMemoryCause =
    "its work ended without an answer after this process ran out of memory";

/// The cause of a completion dropped uncalled, `unwinding` or not, whose
/// work began when the process's record of out of memory stood at
/// `out_of_memory_so_far` (thread::OutOfMemorySoFar). Allocates nothing.
inline const char* DroppedCompletionCause(bool unwinding, std::uint64_t out_of_memory_so_far) noexcept {
  if (thread::RanOutOfMemorySince(out_of_memory_so_far)) {
    return unwinding ? kUnwoundAfterOutOfMemoryCause : kLostAfterOutOfMemoryCause;
  }
  return unwinding ? kUnwoundCause : kLostCause;
}

/// The answer of a request whose work threw (out of memory, a refused
/// thread, anything): not successful, an empty result, and as error kUnknown
/// with `cause` as its reason for answers that carry the data store's Error,
/// or the platform's ApiError kUnknown with `cause` as its message. Should
/// the text not fit in memory, it reads "out of memory", a text short
/// enough to need none. The cause is taken as a view, so that a caller's
/// literal becomes text only here, inside that guard: such an answer is
/// mostly made while memory is short, and one that cannot be made is an
/// answer nobody gets.
template <typename Response>
Response MakeThrownResponse(std::string_view cause) {
  using ErrorType = typename Response::ErrorType;
  std::string message;
  try {
    message.assign(cause);
  } catch (const std::bad_alloc&) {
    thread::NoteOutOfMemory();
    message = "out of memory";
  }
  if constexpr (std::is_same_v<ErrorType, Error>) {
    return Response(Error::kUnknown, std::move(message));
  } else {
    static_assert(std::is_same_v<ErrorType, client::ApiError>,
                  "a thrown answer exists for Error and ApiError answers only");
    return Response(client::ApiError(client::ErrorCode::kUnknown, std::move(message)));
  }
}

}  // namespace tesk::quellan::datastore
