#include "platform/core/log/Log.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>

#include "platform/core/log/LogConfiguration.h"
#include "platform/core/log/LogMessage.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/os/ThreadId.h"

namespace tesk::logging {
namespace {

struct TagHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

std::int64_t NowTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Logger {
 public:
  Logger() : configuration_(LogConfiguration::CreateDefault()) {}

  // The thresholds are set when the logger is made and never change after,
  // so reading them takes no lock: every call site asks this first.
  bool IsEnabled(Level level, const char* tag) const {
    if (level == Level::kOff) {
      return false;
    }
    Level threshold = default_level_;
    if (!tag_levels_.empty()) {
      if (auto it = tag_levels_.find(std::string_view(tag ? tag : "")); it != tag_levels_.end()) {
        threshold = it->second;
      }
    }
    return static_cast<std::int32_t>(level) >= static_cast<std::int32_t>(threshold);
  }

  // Stamps the time under the lock, so lines are written in time order.
  void Dispatch(LogMessage& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    message.time = NowTicks();
    for (const auto& [threshold, appender] : configuration_.GetAppenders()) {
      if (appender && static_cast<std::int32_t>(threshold) <= static_cast<std::int32_t>(message.level)) {
        appender->Append(message);
      }
    }
  }

 private:
  std::mutex mutex_;
  LogConfiguration configuration_;
  const std::unordered_map<std::string, Level, TagHash, std::equal_to<>> tag_levels_;
  const Level default_level_ = Level::kDebug;
};

// Never destroyed: a thread that ends after main returns (one whose owner
// was dropped on it) may still log during static destruction, and must find
// the logger whole.
std::atomic<Logger*> the_logger{nullptr};
// Constant-initialised: usable before any dynamic initialiser ran.
std::mutex making_the_logger;

// The logger, made at its first use; null while it cannot be made for want
// of memory (that line is dropped, a later one tries again). Throws nothing.
Logger* GetLogger() noexcept {
  if (Logger* const made = the_logger.load(std::memory_order_acquire)) {
    return made;
  }
  const std::lock_guard<std::mutex> lock(making_the_logger);
  Logger* made = the_logger.load(std::memory_order_relaxed);
  if (made == nullptr) {
    try {
      made = new Logger();
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      return nullptr;
    }
    the_logger.store(made, std::memory_order_release);
  }
  return made;
}

// Made while the program starts, before main and so before any thread of
// the library works: a first line on a worker never has to make it after
// memory ran out.
[[maybe_unused]] const bool kLoggerMadeAtStart = GetLogger() != nullptr;

}  // namespace

bool Log::IsEnabled(Level level, const char* tag) {
  const Logger* const logger = GetLogger();
  return logger != nullptr && logger->IsEnabled(level, tag);
}

void Log::LogMessage(Level level, const char* tag, const char* message, const char* file, std::int32_t line,
                     const char* function, const char* full_function) {
  // A line that cannot be written for want of memory is dropped: logging
  // never throws, so a line in a destructor or an error path cannot end
  // the process or replace the failure it tells of.
  try {
    Logger* const logger = GetLogger();
    if (logger == nullptr) {
      return;
    }
    logging::LogMessage record;
    record.level = level;
    record.tag = tag ? tag : "";
    record.message = message ? message : "";
    record.file = file ? file : "";
    record.line = line;
    record.function = function ? function : "";
    record.full_function = full_function ? full_function : "";
    record.thread_id = os::CurrentThreadId();
    logger->Dispatch(record);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
  }
}

}  // namespace tesk::logging
