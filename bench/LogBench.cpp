// The log path alone: one enabled debug line through the process logger and
// its two appenders, the console stream set to a buffer that takes and drops
// the bytes, so that formatting and dispatch are what is timed. Beside it,
// the same line made the plainest way: one snprintf of time, level, tag and
// message into a stack buffer and the same write (no lock, no second sink).
//   a fixed text; a text with a key and a number; a storage line built by
//   StorageLogLine, as the cache's "Key not found in storage" line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/core/log/Log.h"

namespace {

using tesk::logging::Level;
using tesk::logging::Log;

constexpr const char* kTag = "OnDiskStorage";
const std::string kKey = "vkn:data:catalog::layer::100042::Data";

/// Takes every byte and keeps none.
class DropBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

DropBuffer g_drop;

/// Points the console stream at the dropping buffer for one benchmark.
class Dropped {
 public:
  Dropped() : previous_(std::clog.rdbuf(&g_drop)) { std::clog.clear(); }
  ~Dropped() { std::clog.rdbuf(previous_); }
  Dropped(const Dropped&) = delete;
  Dropped& operator=(const Dropped&) = delete;

 private:
  std::streambuf* previous_;
};

void BM_LogFixedText(benchmark::State& state) {
  Dropped dropped;
  for (auto _ : state) {
    TESK_LOG_DEBUG(kTag, "Storage opened");
  }
}

void BM_LogFormattedText(benchmark::State& state) {
  Dropped dropped;
  std::uint64_t size = 1024;
  for (auto _ : state) {
    TESK_LOG_DEBUG(kTag, "Get(%s, %llu) Key not found in storage", kKey.c_str(), static_cast<unsigned long long>(size));
    benchmark::DoNotOptimize(size);
  }
}

void BM_LogStorageLine(benchmark::State& state) {
  Dropped dropped;
  const void* self = &state;
  for (auto _ : state) {
    if (Log::IsEnabled(Level::kDebug, kTag)) {
      Log::LogMessage(Level::kDebug, kTag,
                      tesk::cache::StorageLogLine("Get").Arg(self).Arg(kKey).Text("Key not found in storage").CStr());
    }
  }
}

// The anchor: the whole line by one snprintf, local time from one clock
// read, and one write of it.
void BM_SnprintfLine(benchmark::State& state) {
  Dropped dropped;
  const void* self = &state;
  char line[512];
  for (auto _ : state) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const int length = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03u [DEBUG] %s - Get(%p, %s) Key not found in storage\n",
                                     local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned>(ms % 1000), kTag,
                                     self, kKey.c_str());
    std::clog.write(line, length);
    std::clog.flush();
  }
}

}  // namespace

BENCHMARK(BM_LogFixedText);
BENCHMARK(BM_LogFormattedText);
BENCHMARK(BM_LogStorageLine);
BENCHMARK(BM_SnprintfLine);

BENCHMARK_MAIN();
