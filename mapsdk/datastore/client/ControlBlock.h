#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <utility>
#include <variant>

namespace tesk::quellan::datastore {

/// The state that an asynchronous client answer shares between the
/// operation and its caller: nothing yet (0), a promise the caller waits on
/// (1), the caller's callback (2), or the answer that arrived before anybody
/// listened (3). Exactly one answer is delivered, to whichever listener
/// stands when it arrives or attaches afterwards.
///
/// Threads: any. Callbacks run with the block's mutex held, so a callback
/// must not call into the same block.
template <typename T>
class ControlBlock {
 public:
  using Callback = std::function<void(T)>;

  /// Delivers the answer: a waiting promise gets it, a waiting callback runs
  /// with it, otherwise it is kept.
  void SetResult(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* promise = std::get_if<std::promise<T>>(&state_)) {
      promise->set_value(std::move(value));
      state_ = std::monostate();
    } else if (auto* callback = std::get_if<Callback>(&state_)) {
      Callback run = std::move(*callback);
      state_ = std::monostate();
      run(std::move(value));
    } else {
      state_ = std::move(value);
    }
  }

  /// Attaches the callback: with an answer kept it runs at once on this
  /// thread; otherwise it is stored, replacing a stored callback or dropping
  /// a stored promise (whose future then sees a broken promise).
  void SetCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* value = std::get_if<T>(&state_)) {
      T answer = std::move(*value);
      state_ = std::monostate();
      callback(std::move(answer));
    } else {
      state_ = std::move(callback);
    }
  }

  /// A future of the answer; ready at once when the answer is kept.
  std::future<T> GetFuture() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    if (auto* value = std::get_if<T>(&state_)) {
      promise.set_value(std::move(*value));
      state_ = std::monostate();
    } else {
      state_ = std::move(promise);
    }
    return future;
  }

  /// The index of the current state (0 to 3).
  std::size_t StateIndex() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.index();
  }

 private:
  mutable std::mutex mutex_;
  std::variant<std::monostate, std::promise<T>, Callback, T> state_;
};

}  // namespace tesk::quellan::datastore
