#include "platform/core/log/DebugAppender.h"

#include <cstdio>
#include <new>
#include <string>

#include "platform/core/thread/OutOfMemory.h"
#include "platform/os/DebugOutput.h"

namespace tesk::logging {
namespace {
constexpr const char* kPrefixes[] = {"trace: ", "debug: ", "info: ", "warning: ", "error: ", "fatal: "};
// Room for the location, taken when the appender is made: a warning written
// while memory is short needs none for it.
constexpr std::size_t kLocationRoom = 1024;

// The location in its pieces, for one too long for the room when no more
// memory can be had.
void OutputLocationInPieces(const LogMessage& message, const char* number) {
  os::OutputDebugText(message.file ? message.file : "");
  os::OutputDebugText("(");
  os::OutputDebugText(number);
  os::OutputDebugText(") : ");
  os::OutputDebugText(message.function ? message.function : "");
  os::OutputDebugText("(): ");
}
}  // namespace

DebugAppender::DebugAppender() { location_.reserve(kLocationRoom); }

IAppender& DebugAppender::Append(const LogMessage& message) {
  const auto index = static_cast<std::int32_t>(message.level);
  if (index < 0 || index > static_cast<std::int32_t>(Level::kFatal)) {
    return *this;
  }
  if (message.level >= Level::kWarning) {
    // "<file>(<line>) : <function>(): "
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(message.line));
    bool made = true;
    try {
      location_.clear();
      location_ += message.file ? message.file : "";
      location_ += '(';
      location_ += number;
      location_ += ") : ";
      location_ += message.function ? message.function : "";
      location_ += "(): ";
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      made = false;
    }
    if (made) {
      os::OutputDebugText(location_.c_str());
    } else {
      OutputLocationInPieces(message, number);
    }
  }
  if (message.tag != nullptr && *message.tag != '\0') {
    os::OutputDebugText(message.tag);
    os::OutputDebugText(" ");
  }
  os::OutputDebugText(kPrefixes[index]);
  os::OutputDebugText(message.message ? message.message : "");
  os::OutputDebugText("\n");
  return *this;
}

}  // namespace tesk::logging
