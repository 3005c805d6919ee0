#include "platform/core/log/ConsoleAppender.h"

#include <iostream>
#include <new>

#include "platform/core/thread/OutOfMemory.h"

namespace tesk::logging {

namespace {
// Room for a line, taken when the appender is made, so that a line written
// while memory is short (the process's first one among them) needs none of
// its own. A buffer grown past it by a very long line is let go of
// afterwards, for a fresh one of this size.
constexpr std::size_t kLineRoom = 64 * 1024;
}  // namespace

ConsoleAppender::ConsoleAppender(MessageFormatter formatter) : formatter_(std::move(formatter)) {
  line_.reserve(kLineRoom);
}

IAppender& ConsoleAppender::Append(const LogMessage& message) {
  line_.clear();
  formatter_.FormatTo(message, line_);
  if (line_.size() < line_.capacity()) {
    line_ += '\n';
    std::clog.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  } else {
    // The line fills its room to the last byte: the newline goes on its own
    // rather than grow the buffer for it.
    std::clog.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    std::clog.put('\n');
  }
  std::clog.flush();
  if (line_.capacity() > kLineRoom) {
    // A fresh room of the usual size, when one can be had; else the grown
    // buffer stays, which is room enough for the next line too.
    try {
      std::string room;
      room.reserve(kLineRoom);
      line_.swap(room);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
    }
  }
  return *this;
}

}  // namespace tesk::logging
