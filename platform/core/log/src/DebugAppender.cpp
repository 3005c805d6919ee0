#include "platform/core/log/DebugAppender.h"

#include "platform/core/log/FormatBuffer.h"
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
    FormatBuffer buffer;
    os::OutputDebugText(buffer.Format("%s(%d) : %s(): ", message.file ? message.file : "", message.line,
                                      message.function ? message.function : ""));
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
