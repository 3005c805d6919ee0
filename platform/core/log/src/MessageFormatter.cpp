#include "platform/core/log/MessageFormatter.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/core/log/FormatBuffer.h"
#include "platform/core/log/LogContext.h"
#include "platform/core/log/PreparedMessageFormatter.h"
#include "platform/core/log/src/LogTicks.h"

namespace tesk::logging {
namespace {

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

// Appends `text` shortened to `limit` characters, the cut marked with "...":
// a positive limit keeps the head, a negative one the tail.
void AppendLimited(std::string& out, std::string_view text, std::int32_t limit) {
  const std::size_t width = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(limit)));
  if (limit == 0 || text.size() <= width) {
    out += text;
    return;
  }
  if (limit > 0) {
    if (width <= 3) {
      out += text.substr(0, width);
      return;
    }
    out += text.substr(0, width - 3);
    out += "...";
    return;
  }
  if (width <= 3) {
    out += text.substr(text.size() - width);
    return;
  }
  out += "...";
  out += text.substr(text.size() - (width - 3));
}

}  // namespace

// An element format that the formatter writes itself, without printf: text,
// at most one "%s", "%u", "%lu" or "%.<digits>u" conversion, and text. Not
// file-local: PreparedMessageFormatter keeps one per element.
struct FormatConversion {
  std::string_view before;
  std::string_view after;
  char letter = 0;  // 0: the format converts nothing
  int precision = -1;
};

namespace {

// False for anything else (flags, widths, "%%", a second conversion): printf
// writes those, as it always did.
bool ReadConversion(const std::string& format, FormatConversion& conversion) {
  // Element formats are a few characters: a plain loop beats a call to
  // memchr here.
  const char* const text = format.data();
  const std::size_t size = format.size();
  std::size_t percent = 0;
  while (percent < size && text[percent] != '%') {
    ++percent;
  }
  conversion.before = std::string_view(text, percent);
  if (percent == size) {
    return true;
  }
  std::size_t at = percent + 1;
  if (at < size && text[at] == '.') {
    int precision = 0;
    for (++at; at < size && text[at] >= '0' && text[at] <= '9'; ++at) {
      precision = precision * 10 + (text[at] - '0');
      if (precision > 64) {
        return false;
      }
    }
    conversion.precision = precision;
  }
  bool is_long = false;
  if (at < size && text[at] == 'l') {
    is_long = true;
    ++at;
  }
  if (at >= size) {
    return false;
  }
  conversion.letter = text[at];
  const bool number = conversion.letter == 'u';
  const bool is_text = conversion.letter == 's' && !is_long && conversion.precision < 0;
  if (!number && !is_text) {
    return false;
  }
  for (std::size_t rest = at + 1; rest < size; ++rest) {
    if (text[rest] == '%') {
      return false;
    }
  }
  conversion.after = std::string_view(text + at + 1, size - at - 1);
  return true;
}

// printf's "%.<precision>u" of `value`; a precision of 0 writes no digit for 0.
void AppendUnsigned(std::string& out, unsigned long value, int precision) {
  char digits[24];
  int count = 0;
  if (value != 0 || precision != 0) {
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  }
  for (int i = count; i < precision; ++i) {
    out += '0';
  }
  while (count > 0) {
    out += digits[--count];
  }
}

// The time text of the last second this thread formatted: a line's time
// changes once a second, its strftime and time-zone work need not run per
// line. Plain arrays, so that it has no destructor: a line written while the
// thread's other objects are destroyed still finds it intact.
struct TimeText {
  static constexpr std::size_t kMaxFormat = 64;
  static constexpr std::size_t kMaxText = 128;

  std::int64_t seconds = 0;
  bool utc = false;
  bool valid = false;
  std::size_t format_size = 0;
  std::size_t text_size = 0;
  char format[kMaxFormat];
  char text[kMaxText];
};

void AppendTime(std::string& out, std::int64_t time, bool utc, const std::string& format) {
  thread_local TimeText last;
  const std::int64_t seconds = time / kTicksPerSecond;
  const bool same = last.valid && last.seconds == seconds && last.utc == utc && last.format_size == format.size() &&
                    std::memcmp(last.format, format.data(), format.size()) == 0;
  if (same) {
    out.append(last.text, last.text_size);
    return;
  }
  FormatBuffer buffer;
  const char* text = utc ? buffer.FormatUtcTime(time, format.c_str()) : buffer.FormatLocalTime(time, format.c_str());
  const std::size_t text_size = std::strlen(text);
  out.append(text, text_size);
  last.valid = format.size() <= TimeText::kMaxFormat && text_size <= TimeText::kMaxText;
  if (last.valid) {
    last.seconds = seconds;
    last.utc = utc;
    last.format_size = format.size();
    std::memcpy(last.format, format.data(), format.size());
    last.text_size = text_size;
    std::memcpy(last.text, text, text_size);
  }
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
namespace {

// An element's format as read for writing: the conversion when the
// formatter writes it itself (`readable`), else printf gets the format.
struct ReadFormat {
  bool readable = false;
  FormatConversion conversion;
};

ReadFormat Read(const std::string& format) {
  ReadFormat read;
  read.readable = ReadConversion(format, read.conversion);
  return read;
}

void AppendText(std::string& out, const std::string& format, const ReadFormat& read, const char* text,
                std::int32_t limit) {
  if (read.readable && read.conversion.letter != 'u') {
    out += read.conversion.before;
    if (read.conversion.letter == 's') {
      AppendLimited(out, text ? text : "", limit);
    }
    out += read.conversion.after;
    return;
  }
  std::string limited;
  AppendLimited(limited, text ? text : "", limit);
  FormatBuffer buffer;
  out += buffer.Format(format.c_str(), limited.c_str());
}

template <typename Number>
void AppendNumber(std::string& out, const std::string& format, const ReadFormat& read, Number value) {
  if (read.readable && read.conversion.letter != 's') {
    out += read.conversion.before;
    if (read.conversion.letter == 'u') {
      AppendUnsigned(out, value, read.conversion.precision);
    }
    out += read.conversion.after;
    return;
  }
  FormatBuffer buffer;
  out += buffer.Format(format.c_str(), value);
}

// Appends one element of `formatter` for `message`; `read` is the
// element's format as Read answers it.
void AppendElement(const MessageFormatter& formatter, const MessageFormatter::Element& element,
                   const ReadFormat& read, const LogMessage& message, std::string& line) {
  using ElementType = MessageFormatter::ElementType;
  switch (element.type) {
    case ElementType::kString:
      line += element.format;
      break;
    case ElementType::kLevel: {
      const auto index = static_cast<std::int32_t>(message.level);
      if (index >= 0 && index < static_cast<std::int32_t>(MessageFormatter::kLevelCount)) {
        AppendText(line, element.format, read, formatter.level_texts[static_cast<std::size_t>(index)].c_str(), 0);
      }
      break;
    }
    case ElementType::kTag:
      if (message.tag != nullptr && *message.tag != '\0') {
        AppendText(line, element.format, read, message.tag, element.limit);
      }
      break;
    case ElementType::kMessage:
      AppendText(line, element.format, read, message.message, element.limit);
      break;
    case ElementType::kFile:
      AppendText(line, element.format, read, message.file, element.limit);
      break;
    case ElementType::kFunction:
      AppendText(line, element.format, read, message.function, element.limit);
      break;
    case ElementType::kFullFunction:
      AppendText(line, element.format, read, message.full_function, element.limit);
      break;
    case ElementType::kLine:
      AppendNumber(line, element.format, read, static_cast<unsigned>(message.line));
      break;
    case ElementType::kTime:
      AppendTime(line, message.time, formatter.timezone != 0, element.format);
      break;
    case ElementType::kTimeMs: {
      const auto ms = message.time / kTicksPerMs - (message.time / kTicksPerSecond) * 1000;
      AppendNumber(line, element.format, read, static_cast<unsigned>(ms));
      break;
    }
    case ElementType::kThreadId:
      AppendNumber(line, element.format, read, static_cast<unsigned long>(message.thread_id));
      break;
    case ElementType::kContextValue:
      line += LogContext::GetValue(element.format);
      break;
  }
}

// Whether the element's format is written through Read's answer.
bool Converts(MessageFormatter::ElementType type) {
  using ElementType = MessageFormatter::ElementType;
  return type != ElementType::kString && type != ElementType::kTime && type != ElementType::kContextValue;
}

}  // namespace

std::string MessageFormatter::Format(const LogMessage& message) const {
  std::string line;
  FormatTo(message, line);
  return line;
}

void MessageFormatter::FormatTo(const LogMessage& message, std::string& line) const {
  for (const Element& element : elements) {
    const ReadFormat read = Converts(element.type) ? Read(element.format) : ReadFormat();
    AppendElement(*this, element, read, message, line);
  }
}
#pragma GCC diagnostic pop

struct PreparedMessageFormatter::ReadElement {
  bool readable = false;
  FormatConversion conversion;
};

PreparedMessageFormatter::PreparedMessageFormatter(MessageFormatter formatter) : formatter_(std::move(formatter)) {
  // The conversions view the formats of this object's own copy.
  reads_.reserve(formatter_.elements.size());
  for (const MessageFormatter::Element& element : formatter_.elements) {
    const ReadFormat read = Converts(element.type) ? Read(element.format) : ReadFormat();
    reads_.push_back(ReadElement{read.readable, read.conversion});
  }
}

PreparedMessageFormatter::~PreparedMessageFormatter() = default;

void PreparedMessageFormatter::FormatTo(const LogMessage& message, std::string& line) const {
  for (std::size_t i = 0; i < reads_.size(); ++i) {
    ReadFormat read;
    read.readable = reads_[i].readable;
    read.conversion = reads_[i].conversion;
    AppendElement(formatter_, formatter_.elements[i], read, message, line);
  }
}

}  // namespace tesk::logging
