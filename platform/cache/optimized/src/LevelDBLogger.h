#pragma once

#include <leveldb/env.h>

#include <cstdarg>

#include "platform/core/log/Log.h"

namespace tesk::cache {

/// The database library's own messages, at debug under the tag "LevelDb".
class LevelDBLogger : public leveldb::Logger {
 public:
  void Logv(const char* format, std::va_list args) override {
    if (logging::Log::IsEnabled(logging::Level::kDebug, kTag)) {
      logging::Log::LogMessage(logging::Level::kDebug, kTag, logging::FormatV(format, args).c_str());
    }
  }

 private:
  static constexpr const char* kTag = "LevelDb";
};

}  // namespace tesk::cache
