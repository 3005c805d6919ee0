#pragma once

#include <utility>

#include "platform/cache/CacheError.h"

namespace tesk::cache {

/// A value or the CacheError that tells why there is none. On success the
/// error is kOk with an empty message; on failure the value is T's empty
/// state.
template <typename T>
class StorageResult {
 public:
  /// A success carrying `result`.
  StorageResult(T result) : result_(std::move(result)), success_(true) {}  // NOLINT: implicit by design
  /// A failure with T's empty state; successful only when `error` is kOk.
  StorageResult(CacheError error)  // NOLINT: implicit by design
      : error_(std::move(error)), success_(error_.code == StorageStatus::kOk) {}

  bool IsSuccessful() const { return success_; }
  const T& GetResult() const { return result_; }
  T& GetResult() { return result_; }
  T MoveResult() { return std::move(result_); }
  const CacheError& GetError() const { return error_; }

 private:
  T result_{};
  CacheError error_;
  bool success_ = false;
};

}  // namespace tesk::cache
