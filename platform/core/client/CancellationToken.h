#pragma once

#include <functional>

namespace tesk::client {

/// The handle every asynchronous call returns: it can only cancel. Copies run
/// the same cancel function; an empty token does nothing.
class CancellationToken {
 public:
  using CancelFuncType = std::function<void()>;

  CancellationToken() = default;
  explicit CancellationToken(CancelFuncType func) : func_(std::move(func)) {}

  void Cancel() const {
    if (func_) {
      func_();
    }
  }

 private:
  CancelFuncType func_;
};

}  // namespace tesk::client
