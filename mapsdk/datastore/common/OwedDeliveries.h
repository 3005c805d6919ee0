#pragma once

#include <functional>
#include <iterator>
#include <utility>

namespace tesk::quellan::datastore {

/// Marks a thread that, while one callback runs on it, still owes answers
/// that it can give only once that callback has returned: the next callers
/// of one shared answer, the rest of a load after one of its layers, the
/// rest of a job after a report of its progress. An owner whose last
/// reference goes on such a thread must not wait there for its requests: it
/// would wait for the thread itself (ShutdownHandOver moves that wait to a
/// thread that owes nothing).
///
/// A Scope marks the calling thread for its lifetime; scopes nest. The mark
/// is the calling thread's own: no lock, no sharing.
class OwedDeliveries {
 public:
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  /// Whether a scope is open on the calling thread.
  static bool OnThisThread();

  /// Calls `deliver` with each of `items` in order; every call but the last
  /// runs in a scope, since more answers follow it on this thread.
  template <typename Items, typename Deliver>
  static void InTurn(Items& items, Deliver&& deliver) {
    const auto end = std::end(items);
    for (auto it = std::begin(items); it != end;) {
      auto& item = *it;
      if (++it != end) {
        const Scope owed;
        deliver(item);
      } else {
        deliver(item);
      }
    }
  }

  /// `callback` run in a scope each time: for a callback after which its
  /// request goes on. An empty callback stays empty.
  template <typename R, typename... Args>
  static std::function<R(Args...)> WhileOwing(std::function<R(Args...)> callback) {
    if (!callback) {
      return callback;
    }
    return [callback = std::move(callback)](Args... args) -> R {
      const Scope owed;
      return callback(std::forward<Args>(args)...);
    };
  }
};

}  // namespace tesk::quellan::datastore
