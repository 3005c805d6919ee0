#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CancellationTokenList.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/OwedAnswer.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

/// The one answer of a request fanned out over several parts (the catalogs
/// of a prefetch or of a load, the entries of an asset request), given once,
/// after the last part has answered. `Results` is a map (MultiRequestResult,
/// or an ordered map) into which each successful part's entries move:
///  - kAnySuccess: success with the entries of the parts that succeeded,
///    when at least one did; otherwise the first failure, with its reason.
///    Of two entries of one key, the first wins.
///  - kEverySuccess: success with every part's entries when every part
///    succeeded; otherwise the first failure, with its reason, and no
///    entries. A second entry of a key is a failure, kInvalidArgument.
///  - Cancelled first: kRequestCancelled with no entries, at once; every
///    later answer is dropped.
/// An empty success when every part failed would be a failure reported as
/// success: the caller learns the cause instead.
///
/// Each part counts once, by its number (0 to parts - 1): a second answer of
/// a part, or an answer of a number it does not know, changes nothing. A
/// part that never started (its start refused, or memory short) counts
/// through Fail, with its cause: it is a failure, not an empty success.
///
/// Memory: each part's mark, the room for one entry per part and the room
/// for a failure's reason are made with the object, so counting a part and
/// answering need none: memory that runs short while the parts run never
/// loses the answer. An entry beyond that room that cannot be had is
/// dropped, and its part fails as out of memory; a reason longer than
/// kReasonRoom is copied if memory allows, else it reads "out of memory".
///
/// Held shared by the fanning-out call, every part's callback and the
/// cancel. Any thread may call any operation; the parts are counted under
/// one mutex, and the callback runs with no lock held, on the thread of the
/// last answer or of the cancel. A callback that throws is logged under the
/// given tag: its answer was given. The join never answers with no parts:
/// a call that has none answers itself.
template <typename Results>
class MultiRequestJoin {
 public:
  using Response = client::ApiResponse<Results, Error>;
  using Callback = std::function<void(Response)>;

  enum class Rule { kAnySuccess, kEverySuccess };

  /// Room kept for the first failure's reason: the causes of refused
  /// starts and shortages fit in it.
  static constexpr std::size_t kReasonRoom = 96;

  /// Throws std::bad_alloc, before any part started. `log_tag` must live as
  /// long as the join (a literal).
  MultiRequestJoin(Callback callback, std::size_t parts, Rule rule, const char* log_tag)
      : owed_(std::move(callback)), counted_(parts, false), rule_(rule), log_tag_(log_tag) {
    if constexpr (requires(Results& results) { results.reserve(parts); }) {
      results_.reserve(parts);
    }
    first_reason_.reserve(kReasonRoom);
  }

  MultiRequestJoin(const MultiRequestJoin&) = delete;
  MultiRequestJoin& operator=(const MultiRequestJoin&) = delete;

  /// Keeps a part's start token; cancels it at once when the join is
  /// cancelled already. May throw std::bad_alloc, keeping nothing.
  void AddCancellationToken(client::CancellationToken token) {
    {
      const std::lock_guard<std::mutex> lock(tokens_mutex_);
      if (!cancelled_.load()) {
        tokens_.Add(std::move(token));
        return;
      }
    }
    token.Cancel();
  }

  /// Counts part `part` with its answer, keeping its entries when it
  /// succeeded. Throws nothing.
  void Add(std::size_t part, Response answer) noexcept {
    Count(part, [&] {
      if (answer.IsSuccessful()) {
        Keep(answer);
      } else {
        RecordFailure(answer.GetError(), answer.GetReason());
      }
    });
  }

  /// Counts part `part` as failed with `error` and `reason`, as a part whose
  /// start was refused or could not be made. Throws nothing.
  void Fail(std::size_t part, Error error, std::string_view reason) noexcept {
    Count(part, [&] { RecordFailure(error, reason); });
  }

  /// True once the answer can no longer be a success: cancelled, or, under
  /// kEverySuccess, a part failed. A fanning-out call may then start no
  /// further part, counting each through Fail.
  bool IsFailed() const noexcept { return failed_.load(); }

  /// Cancels every kept token once and, unless answered, answers
  /// cancelled. A second cancel does nothing.
  void Cancel() {
    if (cancelled_.exchange(true)) {
      return;
    }
    failed_.store(true);
    // A token being kept now is in the list once this lock is had; one kept
    // later sees the cancel and cancels itself. The tokens are cancelled
    // outside the lock: a token's cancel may answer, or keep a token, at once.
    { const std::lock_guard<std::mutex> lock(tokens_mutex_); }
    tokens_.CancelAll();
    owed_.Answer(MakeCancelledResponse<Response>(), log_tag_, kWhat);
  }

 private:
  static constexpr char kWhat[] = "The answer of a request over several catalogs";

  template <typename Record>
  void Count(std::size_t part, Record&& record) noexcept {
    // A cancelled token may answer at once on the cancelling thread: such an
    // answer is dropped before it takes the mutex.
    if (cancelled_.load()) {
      return;
    }
    std::optional<Response> joined;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (part >= counted_.size() || counted_[part]) {
        return;
      }
      counted_[part] = true;
      record();
      if (++answered_ != counted_.size()) {
        return;
      }
      const bool success = rule_ == Rule::kEverySuccess ? !first_error_ : (succeeded_ || !first_error_);
      if (success) {
        joined.emplace(std::move(results_));
      } else {
        joined.emplace(*first_error_, std::move(first_reason_));
      }
    }
    owed_.Answer(std::move(*joined), log_tag_, kWhat);
  }

  // Moves the answer's entries in. Under the mutex.
  void Keep(Response& answer) noexcept {
    Results entries = answer.MoveResult();
    bool repeated = false;
    bool lost = false;
    while (!entries.empty()) {
      // A node moves over with its entry: inserting it allocates only when
      // the room made for one entry per part is spent, and an insert that
      // throws leaves the node where it was.
      auto node = entries.extract(entries.begin());
      try {
        repeated = !results_.insert(std::move(node)).inserted || repeated;
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        lost = true;
      }
    }
    if (lost) {
      RecordFailure(Error::kUnknown, "out of memory");
      return;
    }
    if (repeated && rule_ == Rule::kEverySuccess) {
      RecordFailure(Error::kInvalidArgument, "");
      return;
    }
    succeeded_ = true;
  }

  // Keeps the first failure. Under the mutex.
  void RecordFailure(Error error, std::string_view reason) noexcept {
    if (first_error_) {
      return;
    }
    first_error_ = error;
    if (rule_ == Rule::kEverySuccess) {
      failed_.store(true);
    }
    try {
      first_reason_.assign(reason);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      first_reason_.assign("out of memory");  // fits the room made
    }
  }

  OwedAnswer<Response> owed_;
  std::mutex mutex_;
  Results results_;
  std::vector<bool> counted_;
  std::size_t answered_ = 0;
  bool succeeded_ = false;
  std::optional<Error> first_error_;
  std::string first_reason_;
  const Rule rule_;
  const char* const log_tag_;
  std::mutex tokens_mutex_;
  CancellationTokenList tokens_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace tesk::quellan::datastore
