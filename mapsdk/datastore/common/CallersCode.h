#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tesk::quellan::datastore {

/// Where the library calls code of its caller (a callback). An exception
/// that such a callback lets out must not unwind through the library: the
/// request whose answer it was would never end, and a later shutdown would
/// wait for it for good. So the library catches it at the call, logs it as
/// an error naming the callback, and goes on as if the callback had
/// returned.
///
/// The callbacks of one call (Answers) are let go of as the last of them,
/// the one that ends the call, returns: on the thread that answered and
/// before the answer counts as given. What a caller's callbacks capture (its
/// server, its client) is then never let go of later, on some thread of the
/// library's, after the caller saw its last answer: WaitForLastAnswers waits
/// for the last answers being given elsewhere as it is called, and with
/// them for the drops they make.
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

  /// The callbacks a caller gave to one call: its progress callbacks (a
  /// load's per-layer answers, a prefetch's status) and the one that ends
  /// it (Last, called once). As Last is called the group lets go of every
  /// callback it holds (a progress callback still running on another
  /// thread is let go of as that run returns); Last's own callback is let
  /// go of once it returned, still inside the answer. A progress callback
  /// called after that does nothing. Copies of the wrappers share the
  /// group. Each wrapper runs its callback in a Scope, behind Threw's catch
  /// unless the answers were made with `catch_throws` false (answers whose
  /// throws are handled where they are given). Empty callbacks stay empty.
  class Answers {
   public:
    explicit Answers(bool catch_throws = true) : group_(std::make_shared<Group>()), catch_throws_(catch_throws) {}

    template <typename... Args>
    std::function<void(Args...)> Progress(const char* name, std::function<void(Args...)> callback) {
      if (!callback) {
        return callback;
      }
      using Callback = std::function<void(Args...)>;
      const std::size_t index = group_->Hold(std::make_shared<Callback>(std::move(callback)));
      return [group = group_, index, name, catch_throws = catch_throws_](Args... args) {
        const std::shared_ptr<Callback> held = std::static_pointer_cast<Callback>(group->Get(index));
        if (held) {
          Call(name, catch_throws, *held, std::forward<Args>(args)...);
        }
      };
    }

    template <typename... Args>
    std::function<void(Args...)> Last(const char* name, std::function<void(Args...)> callback) {
      if (!callback) {
        return callback;
      }
      using Callback = std::function<void(Args...)>;
      const std::size_t index = group_->Hold(std::make_shared<Callback>(std::move(callback)));
      return [group = group_, index, name, catch_throws = catch_throws_](Args... args) {
        const LastAnswer answering;
        std::vector<std::shared_ptr<void>> held = group->TakeAll();
        if (index < held.size() && held[index]) {
          Call(name, catch_throws, *static_cast<Callback*>(held[index].get()), std::forward<Args>(args)...);
        } else {
          Repeated(name);
        }
        // What the caller's callbacks captured goes here, inside the answer.
        const Scope callers;
        held.clear();
      };
    }

   private:
    struct Group {
      std::size_t Hold(std::shared_ptr<void> callback);
      std::shared_ptr<void> Get(std::size_t index);
      std::vector<std::shared_ptr<void>> TakeAll() noexcept;

      std::mutex mutex;
      std::vector<std::shared_ptr<void>> callbacks;
      bool let_go = false;
    };

    std::shared_ptr<Group> group_;
    bool catch_throws_;
  };

  /// `callback` behind such a catch, in a Scope, held until it returned
  /// (a callback called once, the only one of its call); an empty callback
  /// stays empty. `name` must outlive the callback (a literal).
  template <typename... Args>
  static std::function<void(Args...)> Guarded(const char* name, std::function<void(Args...)> callback) {
    return Answers().Last(name, std::move(callback));
  }

  /// `callback` in a Scope, for an answer given once whose throws are
  /// handled where it is given; an empty callback stays empty.
  template <typename... Args>
  static std::function<void(Args...)> Marked(const char* name, std::function<void(Args...)> callback) {
    return Answers(false).Last(name, std::move(callback));
  }

  /// A mark of the last answers (Answers::Last) begun so far.
  static std::uint64_t LastAnswersBegun() noexcept;

  /// Waits until every last answer begun before the mark `begun` on
  /// another thread has returned, its callbacks let go of, or until `until`
  /// has come (none: for good); whether they all returned. Any thread.
  static bool WaitForLastAnswers(std::uint64_t begun, std::optional<std::chrono::steady_clock::time_point> until);

 private:
  /// A last answer being given on this thread, from its call until its
  /// callbacks are let go of: linked into a list that needs no memory.
  class LastAnswer {
   public:
    LastAnswer() noexcept;
    ~LastAnswer();
    LastAnswer(const LastAnswer&) = delete;
    LastAnswer& operator=(const LastAnswer&) = delete;

   private:
    friend class CallersCode;
    LastAnswer* previous_ = nullptr;
    LastAnswer* next_ = nullptr;
    std::uint64_t number_ = 0;
    std::thread::id thread_;
  };

  template <typename Callback, typename... Args>
  static void Call(const char* name, bool catch_throws, Callback& callback, Args&&... args) {
    const Scope callers;
    if (!catch_throws) {
      callback(std::forward<Args>(args)...);
      return;
    }
    try {
      callback(std::forward<Args>(args)...);
    } catch (...) {
      Threw(name, std::current_exception());
    }
  }

  /// Logs a last answer given again: it is not passed on.
  static void Repeated(const char* name) noexcept;
};

}  // namespace tesk::quellan::datastore
