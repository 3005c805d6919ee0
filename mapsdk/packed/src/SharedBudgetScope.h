#pragma once

#include "mapsdk/packed/DecodeBudget.h"

namespace mervane::internal {

/// While alive, every top-level packed decode on this thread also draws from
/// `budget` (a generated ParseColumnar has no parameter to hand it over).
/// Scopes nest; the innermost one counts.
class SharedBudgetScope {
 public:
  explicit SharedBudgetScope(DecodeBudget* budget) : previous_(current_) { current_ = budget; }
  ~SharedBudgetScope() { current_ = previous_; }
  SharedBudgetScope(const SharedBudgetScope&) = delete;
  SharedBudgetScope& operator=(const SharedBudgetScope&) = delete;

  /// The budget of the innermost scope on this thread, or null.
  static DecodeBudget* Current() { return current_; }

 private:
  static inline thread_local DecodeBudget* current_ = nullptr;
  DecodeBudget* previous_;
};

}  // namespace mervane::internal
