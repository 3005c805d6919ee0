#pragma once

#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/core/thread/OutOfMemory.h"

namespace tesk::client {

namespace detail {
struct NoPayload {};
}  // namespace detail

/// An answer of the platform or the data store: a result on success, an error
/// otherwise, and an optional payload (network statistics) either way.
///
/// A failed answer may carry its reason in words, where its error alone
/// does not say what happened: what ran out and where ("./cache/LOCK: Too
/// many open files", "out of memory (std::bad_alloc)"). Whoever hands a
/// failed answer on under another type keeps the reason with the error
/// (`FailedLike`), so that the last reader can name it.
template <typename Result, typename Error, typename Payload = void>
class ApiResponse {
  static constexpr bool kHasPayload = !std::is_void_v<Payload>;
  using PayloadStorage = std::conditional_t<kHasPayload, Payload, detail::NoPayload>;

 public:
  using ResultType = Result;
  using ErrorType = Error;
  using PayloadType = Payload;

  /// An unsuccessful answer with a default error.
  ApiResponse() = default;

  ApiResponse(const Result& result) : result_(result), success_(true) {}
  ApiResponse(Result&& result) : result_(std::move(result)), success_(true) {}
  ApiResponse(const Error& error) : error_(error) {}
  ApiResponse(Error&& error) : error_(std::move(error)) {}
  /// A failed answer with its reason; an empty reason is none. Only a
  /// std::string is taken, so that a braced payload (`{0, 10}`) never
  /// passes for a reason.
  template <typename Reason, typename = std::enable_if_t<std::is_same_v<std::decay_t<Reason>, std::string>>>
  ApiResponse(Error error, Reason&& reason) : error_(std::move(error)), reason_(std::forward<Reason>(reason)) {}

  /// A failed answer with the error and the reason of `failed`, another
  /// answer that failed (of any result type). A reason that cannot be
  /// copied for want of memory reads "out of memory" instead (short enough
  /// to need none), so that handing a failure on never loses it for its
  /// words: only copying the error itself may throw.
  template <typename Other>
  static ApiResponse FailedLike(const Other& failed) {
    ApiResponse answer{Error(failed.GetError())};
    try {
      answer.reason_ = failed.GetReason();
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      answer.reason_ = "out of memory";
    }
    return answer;
  }

  // P is never deduced from the argument: it is the Payload, or the
  // constructor does not exist.
  template <typename P = Payload, typename = std::enable_if_t<!std::is_void_v<P>>>
  ApiResponse(Result result, std::type_identity_t<P> payload)
      : result_(std::move(result)), success_(true), payload_(std::move(payload)) {}
  template <typename P = Payload, typename = std::enable_if_t<!std::is_void_v<P>>>
  ApiResponse(Error error, std::type_identity_t<P> payload) : error_(std::move(error)), payload_(std::move(payload)) {}
  template <typename Reason, typename P = Payload,
            typename = std::enable_if_t<!std::is_void_v<P> && std::is_same_v<std::decay_t<Reason>, std::string>>>
  ApiResponse(Error error, Reason&& reason, std::type_identity_t<P> payload)
      : error_(std::move(error)), reason_(std::forward<Reason>(reason)), payload_(std::move(payload)) {}

  bool IsSuccessful() const { return success_; }

  const Result& GetResult() const { return result_; }
  Result&& MoveResult() { return std::move(result_); }

  const Error& GetError() const { return error_; }

  /// The failure's reason in words; empty when none was kept, and always
  /// empty on success.
  const std::string& GetReason() const { return reason_; }

  template <typename P = Payload, typename = std::enable_if_t<!std::is_void_v<P>>>
  const P& GetPayload() const {
    return payload_;
  }
  template <typename P = Payload, typename = std::enable_if_t<!std::is_void_v<P>>>
  P&& MovePayload() {
    return std::move(payload_);
  }

 private:
  Result result_{};
  Error error_{};
  std::string reason_;
  bool success_ = false;
  [[no_unique_address]] PayloadStorage payload_{};
};

}  // namespace tesk::client
