#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/SharedWaiters.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// The callers waiting for one asynchronous answer: when the answer comes,
/// each receives its own copy, in the order they were added, on the
/// answering thread.
///
/// The aggregator neither issues the request nor knows its key. Its owner
/// keeps a table of aggregators under its own lock: it finds or creates the
/// aggregator and adds the callback under that lock; only the creator issues
/// the request, under GetContext(), never under its own caller's context;
/// on the answer it takes this aggregator (and no newer one of the same
/// key) out of the table, releases its lock, then calls OnResponse. So no
/// callback joins an aggregator that has already answered.
///
/// What a caller's cancel does to the shared request: a callback tied to
/// its caller's context with Follow leaves when that context is cancelled
/// and is answered the cancelled answer at once, on the cancelling thread;
/// the others still get the request's answer. When the last callback has
/// left before the answer, the request (its context) is cancelled and
/// AddCallback refuses from then on: the owner makes a new aggregator for
/// the next caller. Each callback is answered once. See SharedWaiters.
///
/// No lock of the aggregator is held while a callback runs, so a caller's
/// cancel never waits for another caller's callback.
template <typename T>
class AggregatedCallbacksAsync {
 public:
  using Response = client::ApiResponse<T, client::ApiError, client::NetworkStatistics>;
  using Callback = std::function<void(Response)>;
  using Id = typename SharedWaiters<Callback>::Id;

  /// The context the shared request runs under.
  const client::CancellationContext& GetContext() const { return waiters_->GetContext(); }

  /// Appends a callback and gives its id, or nothing (the callback left
  /// untouched) once the request has answered or every callback has left.
  std::optional<Id> AddCallback(Callback&& callback) { return waiters_->Join(std::move(callback)); }

  /// Lets the cancel of `caller` take callback `id` out and answer it the
  /// cancelled answer. Call it outside the owner's lock: a caller already
  /// cancelled is answered here.
  void Follow(Id id, client::CancellationContext caller) {
    waiters_->Follow(id, std::move(caller),
                     [](Callback& callback) { callback(MakeCancelledResponse<Response>()); });
  }

  /// Answers every callback still waiting with a copy of `response`. Every
  /// callback but the last runs as owing the answers after it
  /// (OwedDeliveries): a shutdown started there never waits on this thread.
  /// A callback that throws (a continuation out of memory) keeps no caller
  /// after it waiting: each is still answered, then the first exception goes
  /// on to the caller of OnResponse. A copy that cannot be made for want of
  /// memory answers its callback the thrown answer naming that instead (logged).
  void OnResponse(const Response& response) {
    waiters_->Deliver([&response](Id, Callback& callback) {
      if (!callback) {
        return;
      }
      std::optional<Response> copy;
      try {
        copy.emplace(response);
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        copy.emplace(MakeThrownResponse<Response>(thread::LogCaughtException(
            "CallbackAggregator", "A copy of a shared answer", "could not be made, so its caller gets an error")));
      }
      callback(std::move(*copy));
    });
  }

 private:
  std::shared_ptr<SharedWaiters<Callback>> waiters_ = std::make_shared<SharedWaiters<Callback>>();
};

}  // namespace tesk::quellan::datastore
