/*
 * Ties a caller's budget to the current thread through a SharedBudgetScope, for as long as a
 * DecodeBudgetScope lives or for the one parse in ParseColumnarWithin.
 */
#include "mapsdk/packed/DecodeBudget.h"

#include "mapsdk/packed/MervaneMessage.h"
#include "mapsdk/packed/src/SharedBudgetScope.h"

namespace mervane {

DecodeBudgetScope::DecodeBudgetScope(DecodeBudget& budget)
    : scope_(std::make_unique<internal::SharedBudgetScope>(&budget)) {}

DecodeBudgetScope::~DecodeBudgetScope() = default;

bool ParseColumnarWithin(MervaneMessage& message, const char* data, int size, DecodeBudget& budget) {
  internal::SharedBudgetScope scope(&budget);
  return message.ParseColumnar(data, size);
}

}  // namespace mervane
