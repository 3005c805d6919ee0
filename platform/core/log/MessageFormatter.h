#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/log/LogMessage.h"

namespace tesk::logging {

/// Turns a LogMessage into one line of text from an ordered list of elements.
class MessageFormatter {
 public:
  enum class ElementType : std::int32_t {
    kString = 0,        ///< the element's format text, literally
    kLevel = 1,         ///< the level text
    kTag = 2,           ///< the tag; the element is skipped for an empty tag
    kMessage = 3,
    kFile = 4,
    kLine = 5,
    kFunction = 6,
    kFullFunction = 7,
    kTime = 8,          ///< strftime of the message time
    kTimeMs = 9,        ///< milliseconds within the second
    kThreadId = 10,
    kContextValue = 11, ///< log-context value of the key named by the format
  };

  struct Element {
    /// An element with the default format of its type.
    explicit Element(ElementType element_type);
    Element(ElementType element_type, std::string element_format, std::int32_t element_limit = 0);

    ElementType type;
    std::string format;
    /// Width limit of text elements: positive keeps the head, negative the
    /// tail, 0 means none.
    std::int32_t limit;
  };

  static constexpr std::size_t kLevelCount = 6;

  /// Time, milliseconds, level, tag and message in local time, as in
  /// "14:03:07.042 [INFO] Tag - message".
  static MessageFormatter CreateDefault();

  std::string Format(const LogMessage& message) const;
  /// Appends the line to `line`, so that a caller can reuse one buffer. The
  /// common element formats are written without printf, and the time text
  /// is formatted once a second per thread.
  void FormatTo(const LogMessage& message, std::string& line) const;

  std::vector<Element> elements;
  std::array<std::string, kLevelCount> level_texts;
  /// 0 means local time, anything else UTC.
  std::int32_t timezone = 0;
};

}  // namespace tesk::logging
