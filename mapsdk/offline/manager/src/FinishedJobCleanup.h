#pragma once

#include <string>
#include <utility>

#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// Runs the cleanup of a job that has ended; true when it ran through. One
/// that throws (out of memory) is logged as an error and goes no further:
/// the caller must still hear how the job ended, and a job whose cleanup
/// broke off answers an error, never a success.
template <typename Cleanup>
bool CleanUpFinishedJob(Cleanup&& cleanup) noexcept {
  bool ran = true;
  thread::RunOrFail(manager_log::kLogTag, "The cleanup of a finished job", std::forward<Cleanup>(cleanup),
                    [&ran](const std::string& /*cause, logged*/) { ran = false; });
  return ran;
}

}  // namespace tesk::quellan::datastore
