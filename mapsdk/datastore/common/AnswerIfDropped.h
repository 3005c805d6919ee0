#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "mapsdk/datastore/common/CancelledResponse.h"

namespace tesk::quellan::datastore {

namespace detail {

// The one callback that the copies of an AnswerIfDropped share.
template <typename Response>
class DropAnswer {
 public:
  explicit DropAnswer(std::function<void(Response)> callback) : callback_(std::move(callback)) {}

  ~DropAnswer() {
    if (called_.load()) {
      return;
    }
    const bool unwinding = std::uncaught_exceptions() > 0;
    try {
      std::string cause;
      try {
        cause = DroppedCompletionCause(unwinding, out_of_memory_so_far_);
      } catch (...) {
        thread::NoteOutOfMemory();  // only the text's copy can throw here
        cause = "out of memory";  // short enough to need no allocation
      }
      Call(MakeThrownResponse<Response>(cause));
    } catch (...) {
      // Nothing may leave a destructor, least of all while an exception
      // unwinds.
    }
  }

  DropAnswer(const DropAnswer&) = delete;
  DropAnswer& operator=(const DropAnswer&) = delete;

  void Call(Response response) {
    if (called_.exchange(true)) {
      return;
    }
    std::function<void(Response)> callback = std::move(callback_);
    callback_ = nullptr;
    if (callback) {
      callback(std::move(response));
    }
  }

 private:
  std::function<void(Response)> callback_;
  std::atomic<bool> called_{false};
  // Where the process's record of out of memory stood when the chain began:
  // only a shortage met since is said of its drop.
  std::uint64_t out_of_memory_so_far_ = thread::OutOfMemorySoFar();
};

}  // namespace detail

/// `callback`, answered exactly once: called, it hands on the first answer
/// (later ones are dropped); dropped uncalled, when its last copy goes (a
/// step on the way threw, out of memory say, or let go of what it held),
/// it answers the thrown answer (MakeThrownResponse: "an exception ended its
/// work" while an exception unwinds, otherwise "its work ended without an
/// answer", each followed by "after this process ran out of memory" when it
/// did since the callback was wrapped, DroppedCompletionCause), on the
/// thread that dropped it. For the callback of a chain of steps that nothing
/// else answers should a step break off: a well-behaved chain always calls
/// it, so that answer only stands in for one that could not come.
template <typename Response>
std::function<void(Response)> AnswerIfDropped(std::function<void(Response)> callback) {
  auto shared = std::make_shared<detail::DropAnswer<Response>>(std::move(callback));
  return [shared = std::move(shared)](Response response) { shared->Call(std::move(response)); };
}

}  // namespace tesk::quellan::datastore
