#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <regex>
#include <streambuf>
#include <string>

#include "platform/core/log/ConsoleAppender.h"
#include "platform/core/log/DebugAppender.h"
#include "platform/core/log/LogMessage.h"
#include "platform/os/DebugOutput.h"
#include "tests/support/RefusedAllocations.h"

namespace {
using tesk::logging::ConsoleAppender;
using tesk::logging::DebugAppender;
using tesk::logging::Level;
using tesk::logging::LogMessage;

// Text kept in a buffer of its own, made before memory is refused: what
// keeps a line must not need memory itself, or the test could not tell a
// line the appender dropped from one the keeper dropped.
class FixedText {
 public:
  void Add(const char* text, std::size_t size) {
    const std::size_t room = sizeof(text_) - size_;
    const std::size_t kept = size < room ? size : room;
    std::memcpy(text_ + size_, text, kept);
    size_ += kept;
  }
  std::string Text() const { return std::string(text_, size_); }
  void Clear() { size_ = 0; }

 private:
  char text_[256 * 1024];
  std::size_t size_ = 0;
};

// The log stream written into a FixedText while it lives.
class ClogToFixedText : public std::streambuf {
 public:
  explicit ClogToFixedText(FixedText& text) : text_(text), previous_(std::clog.rdbuf(this)) {}
  ~ClogToFixedText() override { std::clog.rdbuf(previous_); }
  ClogToFixedText(const ClogToFixedText&) = delete;
  ClogToFixedText& operator=(const ClogToFixedText&) = delete;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    text_.Add(text, static_cast<std::size_t>(size));
    return size;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char one = traits_type::to_char_type(c);
      text_.Add(&one, 1);
    }
    return traits_type::not_eof(c);
  }

 private:
  FixedText& text_;
  std::streambuf* const previous_;
};

LogMessage LoaderMessage(Level level, const char* text, const char* file = "", std::int32_t line = 0,
                       const char* function = "") {
  LogMessage message;
  message.level = level;
  message.tag = "loader";
  message.message = text;
  message.file = file;
  message.line = line;
  message.function = function;
  message.time = 1'700'000'000LL * 10'000'000;
  return message;
}

// The lines a shortage makes the console print: a process's first one,
// one after a line too long for the usual room, and a long one that still
// fits it. Each is written whole while no memory can be had.
TEST(LogLinesWithoutMemoryTest, TheConsoleWritesALineWhileNoMemoryCanBeHad) {
  static FixedText written;
  const std::string long_text(100 * 1024, 'x');
  const std::string fitting_text(60 * 1024, 'y');
  const struct {
    const char* name;
    std::function<void(ConsoleAppender&)> before;
    const std::string* text;
  } cases[] = {
      {"the first line of the appender", [](ConsoleAppender&) {}, nullptr},
      {"a line after one over 64 KiB",
       [&long_text](ConsoleAppender& appender) {
         appender.Append(LoaderMessage(Level::kInfo, long_text.c_str()));
       },
       nullptr},
      {"a 60 KiB first line", [](ConsoleAppender&) {}, &fitting_text},
  };
  const std::string failure = "Tile 389114729 failed: out of memory (std::bad_alloc)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleAppender appender;
    const std::string& text = c.text ? *c.text : failure;
    const LogMessage message = LoaderMessage(Level::kError, text.c_str());
    written.Clear();
    {
      const ClogToFixedText into(written);
      c.before(appender);
      written.Clear();
      const tesk::test::RefusedAllocations no_memory(0);
      EXPECT_NO_THROW(appender.Append(message));
    }
    const std::string line = written.Text();
    EXPECT_TRUE(std::regex_match(line.substr(0, 30), std::regex(R"(^[0-9:]{8}\.000 \[ERROR\] loader - .*)")))
        << line.substr(0, 80);
    ASSERT_GE(line.size(), text.size() + 1);
    EXPECT_EQ(line.substr(line.size() - text.size() - 1), text + "\n");
  }
}

// The debugger output of a warning names its place while no memory can be
// had, on the appender's first warning too.
TEST(LogLinesWithoutMemoryTest, TheDebugOutputNamesTheLocationWhileNoMemoryCanBeHad) {
  static FixedText pieces;
  pieces.Clear();
  const auto previous = tesk::os::SetDebugOutputSink([](const char* text) {
    pieces.Add(text, std::strlen(text));
    pieces.Add("|", 1);
  });
  DebugAppender appender;
  const LogMessage message = LoaderMessage(Level::kWarning, "Tile 389114729 loaded in part",
                                         "/work/project/tools/loader/src/RunLoader.cpp", 258, "LoadTile");
  {
    const tesk::test::RefusedAllocations no_memory(0);
    EXPECT_NO_THROW(appender.Append(message));
  }
  tesk::os::SetDebugOutputSink(previous);
  EXPECT_EQ(pieces.Text(),
            "/work/project/tools/loader/src/RunLoader.cpp(258) : LoadTile(): |loader| |warning: |Tile 389114729 "
            "loaded in part|\n|");
}

}  // namespace
