#pragma once

#include <optional>
#include <string>
#include <utility>

#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// Runs the cleanup of a job that has ended; none when it ran through, or
/// the cause of the exception that broke it off (out of memory), which is
/// logged as an error and goes no further: the caller must still hear how
/// the job ended. Each caller says what the cause changes of its answer (a
/// prefetch that installed its regions stays answered as installed).
template <typename Cleanup>
std::optional<std::string> CleanUpFinishedJob(Cleanup&& cleanup) noexcept {
  std::optional<std::string> failed;
  thread::RunOrFail(manager_log::kLogTag, "The cleanup of a finished job", std::forward<Cleanup>(cleanup),
                    [&failed](const std::string& cause) { failed.emplace(cause); });
  return failed;
}

}  // namespace tesk::quellan::datastore
