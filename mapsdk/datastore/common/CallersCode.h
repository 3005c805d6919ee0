#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace tesk::quellan::datastore {

/// Where the library calls code of its caller (a callback). An exception
/// that such a callback lets out must not unwind through the library: the
/// request whose answer it was would never end, and a later shutdown would
/// wait for it for good. So the library catches it at the call, logs it as
/// an error naming the callback, and goes on as if the callback had
/// returned.
class CallersCode {
 public:
  /// Marks the calling thread as inside a caller's callback for its
  /// lifetime; scopes nest. Thread-local, no lock.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  /// Whether the calling thread is inside a caller's callback: the process's
  /// exit called there waits for nothing that callback's return would have
  /// let go of (ShutdownHandOver).
  static bool OnThisThread();

  /// Logs that the callback named `name` threw the current exception.
  static void Threw(const char* name, const std::exception_ptr& thrown) noexcept;

  /// `callback` behind such a catch, in a Scope; an empty callback stays
  /// empty. `name` must outlive the callback (a literal).
  template <typename... Args>
  static std::function<void(Args...)> Guarded(const char* name, std::function<void(Args...)> callback) {
    if (!callback) {
      return callback;
    }
    return [name, callback = std::move(callback)](Args... args) {
      const Scope callers;
      try {
        callback(std::forward<Args>(args)...);
      } catch (...) {
        Threw(name, std::current_exception());
      }
    };
  }

  /// `callback` in a Scope, for answers whose throws are handled where they
  /// are given; an empty callback stays empty.
  template <typename... Args>
  static std::function<void(Args...)> Marked(std::function<void(Args...)> callback) {
    if (!callback) {
      return callback;
    }
    return [callback = std::move(callback)](Args... args) {
      const Scope callers;
      callback(std::forward<Args>(args)...);
    };
  }
};

}  // namespace tesk::quellan::datastore
