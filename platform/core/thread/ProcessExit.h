#pragma once

#include <chrono>
#include <thread>

namespace tesk::thread {

/// The process's exit as the library's waits see it. `exit` runs its
/// handlers and the destructors of statics on the thread that called it,
/// which never gets back to what it was doing: a callback it was inside
/// never returns, the task it ran never ends, and what it would have
/// answered after that callback never comes. Once an exit handler of the
/// library has said so (Begins), a wait of the library for that thread (its
/// join, the end of its task or of the answer it gives) ends at once, and
/// every other wait of a shutdown ends by the exit's deadline at the
/// latest, so the exit keeps its bound. Before the exit nothing changes.
///
/// Any thread; no lock.
class ProcessExit {
 public:
  using Clock = std::chrono::steady_clock;

  /// Marks the calling thread as the one that runs the exit, and `deadline`
  /// as the end of every shutdown wait from now on. The first call counts.
  static void Begins(Clock::time_point deadline);

  /// Whether `thread` is the thread that runs the exit.
  static bool IsExitingThread(std::thread::id thread);

  /// Whether the exit has begun and its deadline has passed.
  static bool PastDeadline();

  /// `until`, or the exit's deadline when the exit has begun and that comes
  /// first.
  static Clock::time_point Bounded(Clock::time_point until);
};

}  // namespace tesk::thread
