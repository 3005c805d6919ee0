/*
 * Holds an optional process-wide hook that PauseAfterQueue calls; storing null turns it off.
 */
#include "mapsdk/datastore/common/ScheduleTask.h"

#include <atomic>

namespace tesk::quellan::datastore {
namespace {
std::atomic<void (*)()> g_queued_pause{nullptr};
}  // namespace

void SetQueuedPause(void (*pause)()) { g_queued_pause.store(pause); }

void detail::PauseAfterQueue() {
  // Loaded once, so the pointer tested is the one called.
  if (const auto pause = g_queued_pause.load()) {
    pause();
  }
}

}  // namespace tesk::quellan::datastore
