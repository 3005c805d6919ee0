#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/client/CancellationToken.h"

namespace tesk::dataservice::read {

/// The tasks of one prefetch stage, cancelled as one. Cancel cancels every
/// token that joined so far; a token that joins after it is cancelled at
/// once, on the joining thread. So a stage whose token is in its context
/// before its first task is queued, and whose tasks join before their work
/// begins, is reached by a cancel at any moment, also while later tasks
/// are still being queued. Thread-safe; no lock is held while a token
/// cancels.
class CancellationGroup {
 public:
  /// Keeps `token` for the group's cancel. False when the group was
  /// cancelled already: `token` has been cancelled here before the return.
  bool Join(client::CancellationToken token) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!cancelled_) {
        tokens_.push_back(std::move(token));
        return true;
      }
    }
    token.Cancel();
    return false;
  }

  /// Cancels every token joined, and every later one as it joins. Only the
  /// first call has an effect.
  void Cancel() {
    std::vector<client::CancellationToken> tokens;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancelled_) {
        return;
      }
      cancelled_ = true;
      tokens.swap(tokens_);
    }
    for (const auto& token : tokens) {
      token.Cancel();
    }
  }

  /// A token that cancels `group`.
  static client::CancellationToken TokenOf(std::shared_ptr<CancellationGroup> group) {
    return client::CancellationToken([group = std::move(group)] { group->Cancel(); });
  }

 private:
  std::mutex mutex_;
  std::vector<client::CancellationToken> tokens_;
  bool cancelled_ = false;
};

}  // namespace tesk::dataservice::read
