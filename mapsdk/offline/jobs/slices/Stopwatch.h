#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// How long an offline job has been active, paused time left out. A job
/// starts it when its task begins, pauses and resumes it with the job, stops
/// it when the job finishes, and prints ElapsedSeconds with four decimals.
///
/// Readings come from a monotonic counter and its frequency (ticks per
/// second), read together at each reading; the default is CLOCK_MONOTONIC in
/// nanoseconds. Intervals are added in whole microseconds, so a part of a
/// microsecond of each interval is dropped.
///
/// Held by value by the job; used by whichever thread runs the job's step
/// at the moment, without a lock. Nothing fails, blocks or allocates.
class Stopwatch {
 public:
  struct CounterReading {
    std::int64_t ticks = 0;
    std::int64_t frequency = 1;
  };
  /// The counter; tests hand in their own.
  using Counter = CounterReading (*)(void* context);

  enum class State : std::int32_t { kStopped = 0, kRunning = 1, kPaused = 2 };

  Stopwatch();
  Stopwatch(Counter counter, void* context);

  /// Starts, or resumes after a pause; a stopped stopwatch starts from 0. A
  /// running one keeps its interval.
  void Start();
  /// Adds the running interval and pauses.
  void Pause();
  /// Adds the running interval and stops; the total stays readable until
  /// the next Start.
  void Stop();
  /// The intervals closed so far, in seconds; the running one is left out.
  /// Single precision, as the log lines that read it need.
  double ElapsedSeconds() const;

  State GetState() const { return state_; }

  /// Nanoseconds from a counter reading: the counter split by the frequency
  /// first, so the products stay within 64 bits for any frequency below
  /// about 9.2e9.
  static std::int64_t ToNanoseconds(CounterReading reading);

 private:
  void Accumulate();
  std::int64_t Now() const;

  State state_ = State::kStopped;
  std::int64_t start_ = 0;
  std::int64_t total_ = 0;
  Counter counter_;
  void* context_ = nullptr;
};

}  // namespace tesk::quellan::datastore
