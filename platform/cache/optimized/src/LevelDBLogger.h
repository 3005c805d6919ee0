#pragma once

#include <leveldb/env.h>

#include <cstdarg>
#include <string>

#include "platform/core/log/Log.h"

namespace tesk::cache {

/// The database library's own messages, at debug under the tag "LevelDb".
/// They end in a newline of their own, which is dropped: every line of the
/// log has one form.
class LevelDBLogger : public leveldb::Logger {
 public:
  void Logv(const char* format, std::va_list args) override {
    if (logging::Log::IsEnabled(logging::Level::kDebug, kTag)) {
      std::string message = logging::FormatV(format, args);
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
      }
      logging::Log::LogMessage(logging::Level::kDebug, kTag, message.c_str());
    }
  }

 private:
  static constexpr const char* kTag = "LevelDb";
};

}  // namespace tesk::cache
