#include "mapsdk/datastore/client/CancelFunctionRegistry.h"

#include <atomic>
#include <string>
#include <utility>

#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

namespace {

std::atomic<std::uint64_t> next_cancel_function_id{0};

}  // namespace

std::uint64_t CancelFunctionRegistry::Add(CancelFunction function) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t id = next_cancel_function_id.fetch_add(1);
  functions_.emplace(id, std::move(function));
  return id;
}

bool CancelFunctionRegistry::CancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, function] : functions_) {
    if (function) {
      // Runs in destructors: a cancel that runs out of memory is logged and
      // the others still run.
      thread::RunOrFail(
          "DataStoreClient", "A cancel", [&function] { function(); }, [](const std::string&) {});
    }
  }
  return !functions_.empty();
}

}  // namespace tesk::quellan::datastore
