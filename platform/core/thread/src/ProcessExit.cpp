/*
 * Records the exiting thread and the deadline once, then raises a flag; the queries read that flag
 * first and answer as before any exit until it is up.
 */
#include "platform/core/thread/ProcessExit.h"

#include <atomic>

namespace tesk::thread {
namespace {

// Trivially destructible: read while the exit destroys the statics.
std::atomic<bool> g_begun{false};
std::atomic<bool> g_published{false};
std::atomic<std::thread::id> g_exiting{};
std::atomic<ProcessExit::Clock::rep> g_deadline{0};

}  // namespace

void ProcessExit::Begins(Clock::time_point deadline) {
  if (g_begun.exchange(true)) {
    return;
  }
  g_exiting.store(std::this_thread::get_id());
  g_deadline.store(deadline.time_since_epoch().count());
  // Stored last, so a reader that sees it true also sees the thread and deadline above.
  g_published.store(true);
}

bool ProcessExit::IsExitingThread(std::thread::id thread) {
  return g_published.load() && thread != std::thread::id() && g_exiting.load() == thread;
}

// No deadline is later than max(), so Bounded answers the exit's own deadline here.
bool ProcessExit::PastDeadline() { return g_published.load() && Clock::now() >= Bounded(Clock::time_point::max()); }

ProcessExit::Clock::time_point ProcessExit::Bounded(Clock::time_point until) {
  if (!g_published.load()) {
    return until;
  }
  const Clock::time_point deadline{Clock::duration(g_deadline.load())};
  return deadline < until ? deadline : until;
}

}  // namespace tesk::thread
