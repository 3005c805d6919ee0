#include "mapsdk/offline/jobs/slices/Stopwatch.h"

#include <time.h>

namespace tesk::quellan::datastore {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

Stopwatch::CounterReading ReadMonotonicClock(void* /*context*/) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return {static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec, kNanosecondsPerSecond};
}

}  // namespace

Stopwatch::Stopwatch() : counter_(&ReadMonotonicClock) {}

Stopwatch::Stopwatch(Counter counter, void* context)
    : counter_(counter != nullptr ? counter : &ReadMonotonicClock), context_(context) {}

std::int64_t Stopwatch::ToNanoseconds(CounterReading reading) {
  if (reading.frequency <= 0) {
    return 0;
  }
  return (reading.ticks / reading.frequency) * kNanosecondsPerSecond +
         ((reading.ticks % reading.frequency) * kNanosecondsPerSecond) / reading.frequency;
}

std::int64_t Stopwatch::Now() const {
  return ToNanoseconds(counter_(context_));
}

void Stopwatch::Start() {
  if (state_ == State::kRunning) {
    return;
  }
  if (state_ == State::kStopped) {
    total_ = 0;
  }
  state_ = State::kRunning;
  start_ = Now();
}

void Stopwatch::Accumulate() {
  if (state_ != State::kRunning) {
    return;
  }
  const std::int64_t now = Now();
  total_ += (now - start_) / 1000;
  start_ = now;
}

void Stopwatch::Pause() {
  Accumulate();
  state_ = State::kPaused;
}

void Stopwatch::Stop() {
  Accumulate();
  state_ = State::kStopped;
}

double Stopwatch::ElapsedSeconds() const {
  return static_cast<double>(static_cast<float>(total_) / 1000000.0F);
}

}  // namespace tesk::quellan::datastore
