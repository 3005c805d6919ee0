#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tesk::quellan::datastore {

/// The cancel functions of an operation's sub-operations, run together when
/// the operation is cancelled. Ids come from one process-wide counter, so
/// they are unique across every registry.
///
/// Thread-safe. CancelAll runs the functions under the registry's mutex: a
/// cancel function must not call back into the same registry.
class CancelFunctionRegistry {
 public:
  using CancelFunction = std::function<void()>;

  /// Stores the function under the next id and answers the id.
  std::uint64_t Add(CancelFunction function);
  /// Runs every stored function in ascending id order; they stay stored.
  /// False when none is stored.
  bool CancelAll();

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, CancelFunction> functions_;
};

}  // namespace tesk::quellan::datastore
