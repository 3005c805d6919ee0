#include "mapsdk/offline/jobs/slices/Stopwatch.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace tesk::quellan::datastore {
namespace {
namespace stopwatch_test {

/// A counter the test moves by hand, in nanoseconds.
struct FakeCounter {
  std::int64_t ticks = 1'000'000'000;
  std::int64_t frequency = 1'000'000'000;
  int reads = 0;

  static Stopwatch::CounterReading Read(void* context) {
    auto* self = static_cast<FakeCounter*>(context);
    ++self->reads;
    return {self->ticks, self->frequency};
  }
};

TEST(StopwatchTest, CountsRunningIntervalsOnly) {
  FakeCounter counter;
  Stopwatch watch(&FakeCounter::Read, &counter);
  watch.Start();
  counter.ticks += 2'000'000;  // 2 ms running
  watch.Pause();
  counter.ticks += 50'000'000;  // paused, not counted
  watch.Start();
  counter.ticks += 3'000'000;
  watch.Start();  // already running: the interval keeps its start
  counter.ticks += 1'000'000;
  watch.Stop();
  EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), static_cast<double>(6000.0F / 1000000.0F));
  EXPECT_EQ(watch.GetState(), Stopwatch::State::kStopped);

  // The total stays readable after Stop; the next Start clears it.
  watch.Start();
  EXPECT_EQ(watch.ElapsedSeconds(), 0.0);
}

TEST(StopwatchTest, SubMicrosecondRemaindersAreDropped) {
  FakeCounter counter;
  Stopwatch watch(&FakeCounter::Read, &counter);
  watch.Start();
  counter.ticks += 999;
  watch.Pause();
  EXPECT_EQ(watch.ElapsedSeconds(), 0.0);
  watch.Start();
  counter.ticks += 1999;
  watch.Stop();
  EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), static_cast<double>(1.0F / 1000000.0F));
}

TEST(StopwatchTest, PauseOnStoppedKeepsTotalForNextStart) {
  FakeCounter counter;
  Stopwatch watch(&FakeCounter::Read, &counter);
  watch.Start();
  counter.ticks += 5'000'000;
  watch.Stop();
  watch.Pause();  // only marks it paused
  EXPECT_EQ(watch.GetState(), Stopwatch::State::kPaused);
  watch.Start();
  counter.ticks += 5'000'000;
  watch.Stop();
  EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), static_cast<double>(10000.0F / 1000000.0F));
}

TEST(StopwatchTest, RunningIntervalIsNotInElapsed) {
  FakeCounter counter;
  Stopwatch watch(&FakeCounter::Read, &counter);
  watch.Start();
  counter.ticks += 1'000'000;
  watch.Pause();
  watch.Start();
  counter.ticks += 7'000'000;
  EXPECT_DOUBLE_EQ(watch.ElapsedSeconds(), static_cast<double>(1000.0F / 1000000.0F));
}

TEST(StopwatchTest, SinglePrecisionSecondsAsLogged) {
  struct Case {
    std::int64_t microseconds;
    double seconds;
    const char* printed;
  };
  for (const Case& c : {Case{16'777'217, 16.7772159576416, "16.7772"}, Case{1'234'567, 1.23456705, "1.2346"}}) {
    FakeCounter counter;
    Stopwatch watch(&FakeCounter::Read, &counter);
    watch.Start();
    counter.ticks += c.microseconds * 1000;
    watch.Stop();
    EXPECT_NEAR(watch.ElapsedSeconds(), c.seconds, 1e-7) << c.microseconds;
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", watch.ElapsedSeconds());
    EXPECT_EQ(std::string(text), c.printed);
  }
}

TEST(StopwatchTest, CounterSplitByFrequency) {
  // 3 ticks per second: 10 ticks are 3 s and one third.
  EXPECT_EQ(Stopwatch::ToNanoseconds({10, 3}), 3'333'333'333);
  // Large counters of a 10 MHz clock stay in range.
  EXPECT_EQ(Stopwatch::ToNanoseconds({90'000'000'000'000'001, 10'000'000}), 9'000'000'000'000'000'100);
}

TEST(StopwatchTest, EachOperationReadsTheCounterOnce) {
  FakeCounter counter;
  Stopwatch watch(&FakeCounter::Read, &counter);
  watch.Start();
  watch.Pause();
  watch.Pause();  // not running: no reading
  watch.Start();
  watch.Stop();
  EXPECT_EQ(counter.reads, 4);
}

TEST(StopwatchTest, DefaultClockMovesForward) {
  Stopwatch watch;
  watch.Start();
  watch.Stop();
  EXPECT_GE(watch.ElapsedSeconds(), 0.0);
}

}  // namespace stopwatch_test
}  // namespace
}  // namespace tesk::quellan::datastore
