#include "platform/core/log/DebugAppender.h"

#include <string>

#include "platform/os/DebugOutput.h"

namespace tesk::logging {
namespace {
constexpr const char* kPrefixes[] = {"trace: ", "debug: ", "info: ", "warning: ", "error: ", "fatal: "};
}  // namespace

IAppender& DebugAppender::Append(const LogMessage& message) {
  const auto index = static_cast<std::int32_t>(message.level);
  if (index < 0 || index > static_cast<std::int32_t>(Level::kFatal)) {
    return *this;
  }
  if (message.level >= Level::kWarning) {
    // "<file>(<line>) : <function>(): "
    location_.clear();
    location_ += message.file ? message.file : "";
    location_ += '(';
    location_ += std::to_string(message.line);
    location_ += ") : ";
    location_ += message.function ? message.function : "";
    location_ += "(): ";
    os::OutputDebugText(location_.c_str());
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
