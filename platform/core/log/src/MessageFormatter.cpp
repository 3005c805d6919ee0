#include "platform/core/log/MessageFormatter.h"

#include <cstdlib>
#include <string_view>

#include "platform/core/log/FormatBuffer.h"
#include "platform/core/log/LogContext.h"

namespace tesk::logging {
namespace {

constexpr std::int64_t kTicksPerMs = 10'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

const char* DefaultFormat(MessageFormatter::ElementType type) {
  using Type = MessageFormatter::ElementType;
  switch (type) {
    case Type::kLevel:
    case Type::kTag:
    case Type::kMessage:
    case Type::kFile:
    case Type::kFunction:
    case Type::kFullFunction:
      return "%s";
    case Type::kLine:
    case Type::kTimeMs:
      return "%u";
    case Type::kTime:
      return "%Y-%m-%d %H:%M:%S";
    case Type::kThreadId:
      return "%lu";
    case Type::kString:
    case Type::kContextValue:
      break;
  }
  return "";
}

// Shortens `text` to `limit` characters, marking the cut with "...".
std::string ApplyLimit(std::string_view text, std::int32_t limit) {
  const std::size_t width = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(limit)));
  if (limit == 0 || text.size() <= width) {
    return std::string(text);
  }
  if (limit > 0) {
    if (width <= 3) {
      return std::string(text.substr(0, width));
    }
    std::string result(text.substr(0, width - 3));
    result += "...";
    return result;
  }
  if (width <= 3) {
    return std::string(text.substr(text.size() - width));
  }
  std::string result = "...";
  result += text.substr(text.size() - (width - 3));
  return result;
}

}  // namespace

MessageFormatter::Element::Element(ElementType element_type)
    : type(element_type), format(DefaultFormat(element_type)), limit(0) {}

MessageFormatter::Element::Element(ElementType element_type, std::string element_format,
                                   std::int32_t element_limit)
    : type(element_type), format(std::move(element_format)), limit(element_limit) {}

MessageFormatter MessageFormatter::CreateDefault() {
  MessageFormatter formatter;
  formatter.elements = {
      Element(ElementType::kTime, "%T"),
      Element(ElementType::kTimeMs, ".%.3u "),
      Element(ElementType::kLevel, "%s "),
      Element(ElementType::kTag, "%s - "),
      Element(ElementType::kMessage),
  };
  formatter.level_texts = {"[TRACE]", "[DEBUG]", "[INFO]", "[WARN]", "[ERROR]", "[FATAL]"};
  formatter.timezone = 0;
  return formatter;
}

// The element formats are the formatter's own configuration, not outside
// input, so passing them to printf is intended.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string MessageFormatter::Format(const LogMessage& message) const {
  std::string line;
  FormatBuffer buffer;
  auto append_text = [&](const Element& element, const char* text) {
    const std::string limited = ApplyLimit(text ? text : "", element.limit);
    line += buffer.Format(element.format.c_str(), limited.c_str());
  };

  for (const Element& element : elements) {
    switch (element.type) {
      case ElementType::kString:
        line += element.format;
        break;
      case ElementType::kLevel: {
        const auto index = static_cast<std::int32_t>(message.level);
        if (index >= 0 && index < static_cast<std::int32_t>(kLevelCount)) {
          line += buffer.Format(element.format.c_str(), level_texts[static_cast<std::size_t>(index)].c_str());
        }
        break;
      }
      case ElementType::kTag:
        if (message.tag != nullptr && *message.tag != '\0') {
          append_text(element, message.tag);
        }
        break;
      case ElementType::kMessage:
        append_text(element, message.message);
        break;
      case ElementType::kFile:
        append_text(element, message.file);
        break;
      case ElementType::kFunction:
        append_text(element, message.function);
        break;
      case ElementType::kFullFunction:
        append_text(element, message.full_function);
        break;
      case ElementType::kLine:
        line += buffer.Format(element.format.c_str(), static_cast<unsigned>(message.line));
        break;
      case ElementType::kTime:
        line += timezone == 0 ? buffer.FormatLocalTime(message.time, element.format.c_str())
                              : buffer.FormatUtcTime(message.time, element.format.c_str());
        break;
      case ElementType::kTimeMs: {
        const auto ms = message.time / kTicksPerMs - (message.time / kTicksPerSecond) * 1000;
        line += buffer.Format(element.format.c_str(), static_cast<unsigned>(ms));
        break;
      }
      case ElementType::kThreadId:
        line += buffer.Format(element.format.c_str(), static_cast<unsigned long>(message.thread_id));
        break;
      case ElementType::kContextValue:
        line += LogContext::GetValue(element.format);
        break;
    }
  }
  return line;
}
#pragma GCC diagnostic pop

}  // namespace tesk::logging
