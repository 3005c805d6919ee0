#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/core/client/CancellationToken.h"

namespace tesk::dataservice::read {

/// The tasks of one prefetch stage, cancelled as one. Cancel cancels the
/// token of every task that joined and has not left; a token that joins
/// after it is cancelled at once, on the joining thread. So a stage whose
/// token is in its context before its first task is queued, and whose tasks
/// join before their work begins, is reached by a cancel at any moment, also
/// while later tasks are still being queued. A task leaves as its work ends
/// (its Member goes), so the group holds the tokens of the tasks still
/// running, not of every task the stage ever ran. Thread-safe; no lock is
/// held while a token cancels.
///
/// A cancel and a task ending at once: the cancel takes the tokens of the
/// tasks that had not left when it began and cancels them outside the lock,
/// so a task that ends meanwhile may still see its cancel (its context is
/// cancelled after its work returned, which changes nothing); a task that
/// left before is not touched.
class CancellationGroup {
 public:
  /// A task's place in its group: while it lives, the group's cancel
  /// reaches the task's token; when it goes, the token leaves the group.
  class Member {
   public:
    Member(Member&& other) noexcept
        : group_(std::exchange(other.group_, nullptr)), key_(other.key_) {}
    Member& operator=(Member&& other) noexcept {
      if (this != &other) {
        Member left(std::move(*this));
        group_ = std::exchange(other.group_, nullptr);
        key_ = other.key_;
      }
      return *this;
    }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    ~Member() {
      if (group_ != nullptr) {
        group_->Leave(key_);
      }
    }

   private:
    friend class CancellationGroup;
    Member(CancellationGroup* group, std::uint64_t key) : group_(group), key_(key) {}

    CancellationGroup* group_;
    std::uint64_t key_;
  };

  /// Keeps `token` for the group's cancel while the answered Member lives
  /// (the group must outlive it). Empty when the group was cancelled
  /// already: `token` has been cancelled here before the return.
  std::optional<Member> Join(client::CancellationToken token) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!cancelled_) {
        const std::uint64_t key = next_key_++;
        tokens_.emplace(key, std::move(token));
        return Member(this, key);
      }
    }
    token.Cancel();
    return std::nullopt;
  }

  /// Cancels every token joined and not left, and every later one as it
  /// joins. Only the first call has an effect.
  void Cancel() {
    std::unordered_map<std::uint64_t, client::CancellationToken> tokens;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancelled_) {
        return;
      }
      cancelled_ = true;
      tokens.swap(tokens_);
    }
    for (const auto& entry : tokens) {
      entry.second.Cancel();
    }
  }

  /// A token that cancels `group`.
  static client::CancellationToken TokenOf(std::shared_ptr<CancellationGroup> group) {
    return client::CancellationToken([group = std::move(group)] { group->Cancel(); });
  }

 private:
  // Allocates nothing, so a task's end never fails for want of memory; what
  // the token held is released once the group's lock is let go.
  void Leave(std::uint64_t key) noexcept {
    client::CancellationToken left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = tokens_.find(key);
      if (found == tokens_.end()) {
        return;  // taken by a cancel that is running its tokens
      }
      left = std::move(found->second);
      tokens_.erase(found);
    }
  }

  std::mutex mutex_;
  std::unordered_map<std::uint64_t, client::CancellationToken> tokens_;
  std::uint64_t next_key_ = 0;
  bool cancelled_ = false;
};

}  // namespace tesk::dataservice::read
