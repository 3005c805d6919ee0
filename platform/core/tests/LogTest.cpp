/*
 * Follows log messages from the level check through formatting to the console and debug outputs.
 * Tests of the whole path log through Log or its macros while a LogCapture lives and then read
 * back the lines or debug pieces; the others call formatters and buffers directly with hand-made
 * messages. Messages carry a fixed time, so date texts can be compared literally in UTC, while
 * local times are matched by shape or against a reference. The printf-based tests treat snprintf
 * or the plain formatter as the authority and require the faster paths to agree with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/log/ConsoleAppender.h"
#include "platform/core/log/DebugAppender.h"
#include "platform/core/log/Format.h"
#include "platform/core/log/FormatBuffer.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/LogConfiguration.h"
#include "platform/core/log/MessageFormatter.h"
#include "platform/core/log/PreparedMessageFormatter.h"
#include "platform/core/log/ScopedLogContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

namespace {
using tesk::logging::Level;
using tesk::logging::Log;
using tesk::logging::LogMessage;
using tesk::logging::MessageFormatter;
using ElementType = MessageFormatter::ElementType;

// 100-ns ticks for a moment `ms` milliseconds into a second, in UTC.
constexpr std::int64_t kNoonTicks = 1'700'000'000LL * 10'000'000;

// Fields not set here keep their defaults, so tests that render a file, line, function or thread
// id set those themselves. The default time falls on a whole second, which makes its milliseconds
// 000.
LogMessage MakeMessage(Level level, const char* tag, const char* text, std::int64_t time = kNoonTicks) {
  LogMessage message;
  message.level = level;
  message.tag = tag;
  message.message = text;
  message.time = time;
  return message;
}

TEST(LogTest, IsEnabledFromDebugToFatalForAnyTag) {
  const struct {
    Level level;
    bool enabled;
  } cases[] = {{Level::kTrace, false}, {Level::kDebug, true}, {Level::kInfo, true},
               {Level::kWarning, true}, {Level::kError, true}, {Level::kFatal, true},
               {Level::kOff, false}};
  for (const auto& c : cases) {
    // The same answer is required for each tag, the empty one included: only the level decides.
    // kOff is refused as the level of a message, just like kTrace.
    for (const char* tag : {"", "ThreadPoolTaskScheduler", "AnyTag"}) {
      EXPECT_EQ(Log::IsEnabled(c.level, tag), c.enabled)
          << "level " << static_cast<int>(c.level) << " tag '" << tag << "'";
    }
  }
}

TEST(LogTest, ConsoleLineHasTimeLevelTagAndMessage) {
  tesk::test::LogCapture capture;
  Log::LogMessage(Level::kInfo, "SomeTag", "hello world");
  Log::LogMessage(Level::kWarning, "", "no tag here");
  const auto lines = capture.Lines();
  // ASSERT rather than EXPECT, because the indexing below would run past the end if a line were
  // missing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[INFO\] SomeTag - hello world$)")))
      << lines[0];
  // With an empty tag the separator " - " goes as well, so the message follows the level directly.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[WARN\] no tag here$)")))
      << lines[1];
}

TEST(LogTest, MacroFormatsOnlyWhenEnabled) {
  tesk::test::LogCapture capture;
  int evaluated = 0;
  // The argument has a side effect, which makes its evaluation visible: a disabled level must skip
  // the arguments altogether, and an enabled one must evaluate them exactly once.
  auto count = [&] { return ++evaluated; };
  TESK_LOG(Level::kTrace, "Tag", "value=%d", count());
  EXPECT_EQ(evaluated, 0);
  TESK_LOG_ERROR("Tag", "value=%d", count());
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_NE(capture.Lines()[0].find("[ERROR] Tag - value=1"), std::string::npos);
}

TEST(LogTest, DefaultFormatterPadsMillisecondsAndLevels) {
  const auto formatter = MessageFormatter::CreateDefault();
  // One millisecond is 10,000 ticks, so this adds 7 ms, which must be padded to ".007".
  const auto line = formatter.Format(MakeMessage(Level::kFatal, "T", "m", kNoonTicks + 7 * 10'000));
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(^[0-9]{2}:[0-9]{2}:[0-9]{2}\.007 \[FATAL\] T - m$)"))) << line;
  // A level outside the table renders no level text.
  const auto odd = formatter.Format(MakeMessage(static_cast<Level>(9), "", "m"));
  EXPECT_TRUE(std::regex_match(odd, std::regex(R"(^[0-9:]{8}\.000 m$)"))) << odd;
}

TEST(LogTest, DebugSinkGetsLocationOnlyForWarningsAndWorse) {
  tesk::test::LogCapture capture;
  Log::LogMessage(Level::kWarning, "Tag", "careful");
  Log::LogMessage(Level::kInfo, "Tag", "fyi");
  Log::LogMessage(Level::kError, "", "broken");
  const std::vector<std::string> expected = {
      "(0) : (): ", "Tag", " ", "warning: ", "careful", "\n",  //
      "Tag",        " ",   "info: ", "fyi", "\n",                //
      "(0) : (): ", "error: ", "broken", "\n"};
  EXPECT_EQ(capture.DebugPieces(), expected);
}

// A test's capture starts and ends while other threads log, as a server's
// pool threads do: each capture sees whole lines, and only while it lives.
TEST(LogTest, CapturesComeAndGoWhileOtherThreadsLog) {
  // Stopping and joining sit in the destructor because a failed ASSERT returns from the test at
  // once, and destroying a thread that is still joinable calls std::terminate. The destructor's
  // body runs before the members are destroyed, so stop outlives the threads that read it.
  struct Writers {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    ~Writers() {
      stop = true;
      for (auto& thread : threads) {
        thread.join();
      }
    }
  } writers;
  for (int writer = 0; writer < 2; ++writer) {
    // writer is copied because the loop variable changes and ends while the threads run; stop must
    // be a reference so that they see it change.
    writers.threads.emplace_back([&stop = writers.stop, writer] {
      for (int line = 0; !stop.load(); ++line) {
        TESK_LOG_DEBUG("Racing", "writer=%d line=%d", writer, line);
        std::this_thread::yield();
      }
    });
  }
  // A time such as "22:13:20.000" takes 12 characters, so in a whole line this text starts at
  // index 12. A line that lost its beginning, or was joined to the tail of another, has it
  // elsewhere or not at all.
  const auto racing = [](const std::string& line) { return line.find(" [DEBUG] Racing - writer=") == 12; };
  for (int round = 0; round < 20; ++round) {
    tesk::test::LogCapture capture;
    // Waiting for a first line also guarantees that lines is not empty, which lines.back() below
    // relies on.
    ASSERT_FALSE(capture.WaitForLine(racing).empty()) << "round " << round;
    const auto lines = capture.Lines();
    const auto torn = std::find_if_not(lines.begin(), lines.end(), racing);
    ASSERT_EQ(torn, lines.end()) << *torn;
    // The prefix check would accept a line cut off after "writer=", so the last line, the
    // likeliest to be caught half written, is checked further along.
    ASSERT_NE(lines.back().find(" line="), std::string::npos) << lines.back();
  }
}

// A piece of a line that a capture cannot keep, for want of memory on the
// thread that writes it (a test that refuses its allocations), is dropped
// there: the log stream stays good, so later lines still reach this capture
// and the next ones, instead of none for the rest of the process.
TEST(LogTest, APieceACaptureCannotKeepLeavesLaterLinesCaptured) {
  tesk::test::LogCapture capture;
  // Made before allocations are refused, since 1000 characters need memory of their own.
  const std::string dropped(1000, 'x');
  {
    const tesk::test::RefusedAllocations no_memory(0);
    // As the console appender writes a line.
    std::clog.write(dropped.data(), static_cast<std::streamsize>(dropped.size()));
  }
  // A standard output stream catches an exception thrown by its buffer and sets badbit, after
  // which further output is discarded. The bit staying clear shows that the lost piece did not
  // come to that.
  EXPECT_FALSE(std::clog.bad());
  TESK_LOG_WARNING("Tag", "after the dropped piece");
  EXPECT_TRUE(capture.Contains("after the dropped piece"));
}

TEST(LogTest, TextLimitCutsHeadOrTail) {
  const std::string text = "abcdefghijklmn";  // 14 characters
  // A positive limit keeps the head and a negative one the tail, and the dots count towards the
  // limit: 10 leaves 7 letters plus "...", and 4 leaves "a...". Up to 3 there is no room for dots
  // and a letter, so the text is simply cut. A limit of 0, or one not below the text's length,
  // changes nothing.
  const struct {
    std::int32_t limit;
    std::string expected;
  } cases[] = {{10, "abcdefg..."}, {-10, "...hijklmn"}, {2, "ab"},     {-2, "mn"},
               {3, "abc"},         {14, text},         {-20, text},   {0, text},
               {4, "a..."}};
  for (const auto& c : cases) {
    MessageFormatter formatter;
    formatter.elements = {MessageFormatter::Element(ElementType::kMessage, "%s", c.limit)};
    EXPECT_EQ(formatter.Format(MakeMessage(Level::kInfo, "", text.c_str())), c.expected) << "limit " << c.limit;
  }
}

TEST(LogTest, ElementsRenderTheirFields) {
  MessageFormatter formatter;
  formatter.timezone = 1;  // UTC, so the expected text does not depend on the machine
  // For kString the second argument is the text itself, and for kContextValue it is the key to
  // look up; the value brings its own leading space. The empty tag drops its whole element,
  // brackets included, and the unknown type 42 adds nothing.
  formatter.elements = {
      MessageFormatter::Element(ElementType::kTime),
      MessageFormatter::Element(ElementType::kString, " | "),
      MessageFormatter::Element(ElementType::kFile),
      MessageFormatter::Element(ElementType::kString, ":"),
      MessageFormatter::Element(ElementType::kLine),
      MessageFormatter::Element(ElementType::kString, " "),
      MessageFormatter::Element(ElementType::kFunction, "%s()"),
      MessageFormatter::Element(ElementType::kThreadId, " [%lu]"),
      MessageFormatter::Element(ElementType::kTag, "<%s>"),
      MessageFormatter::Element(ElementType::kContextValue, "tile"),
      MessageFormatter::Element(static_cast<ElementType>(42), "ignored"),
  };
  // The 123 ms must not show up, since kTime renders whole seconds by default.
  LogMessage message = MakeMessage(Level::kInfo, "", "m", kNoonTicks + 123 * 10'000);
  message.file = "file.cpp";
  message.line = 12;
  message.function = "Run";
  message.thread_id = 77;
  auto context = std::make_shared<const tesk::logging::LogContext::Map>(
      tesk::logging::LogContext::Map{{"tile", " tile=23"}});
  // The formatter reads the context of the calling thread, so the scope has to be alive while
  // Format runs.
  tesk::logging::ScopedLogContext scope(context);
  EXPECT_EQ(formatter.Format(message), "2023-11-14 22:13:20 | file.cpp:12 Run() [77] tile=23");
}

TEST(LogTest, FormatHandlesLongTextsAndNullFormat) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(tesk::logging::Format("%s", long_text.c_str()), long_text);
  const std::string inline_text(255, 'y');
  EXPECT_EQ(tesk::logging::Format("%s", inline_text.c_str()), inline_text);
  EXPECT_EQ(tesk::logging::Format(nullptr), "");

  tesk::logging::FormatBuffer buffer;
  EXPECT_STREQ(buffer.Format("%d-%s", 5, "a"), "5-a");
  const std::string big(1000, 'z');
  // The result is 1004 characters long, 1000 literal ones and the year, and must come back whole
  // from a buffer that has just held a short text.
  EXPECT_EQ(std::string(buffer.FormatUtcTime(kNoonTicks, (big + "%Y").c_str())), big + "2023");

  // A whole 300-character message reaches the console unshortened.
  tesk::test::LogCapture capture;
  Log::LogMessage(Level::kInfo, "T", long_text.c_str());
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_NE(capture.Lines()[0].find(" T - " + long_text), std::string::npos);
}

// The reference texts come from printf with the formats of the table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// The formatter writes the usual element formats itself and hands the rest
// to printf: either way each element reads as printf would write it.
TEST(LogTest, ElementFormatsReadAsPrintfWouldWriteThem) {
  // The formats mix plain conversions with precision, width, "%%" and no conversion at all. "%.5u"
  // turns 42 into "00042", "%.0u" writes nothing for 0, and "%%u %u" must give a literal "%u"
  // before the number.
  const struct {
    ElementType type;
    const char* format;
  } cases[] = {{ElementType::kLine, "%u"},        {ElementType::kLine, "line %u!"},  {ElementType::kLine, "%.5u"},
               {ElementType::kLine, "%.0u"},      {ElementType::kLine, "%.u"},       {ElementType::kLine, "%5u"},
               {ElementType::kLine, "%d"},        {ElementType::kLine, "%%u %u"},    {ElementType::kLine, "no number"},
               {ElementType::kThreadId, "%lu"},   {ElementType::kThreadId, " [%lu]"}, {ElementType::kThreadId, "%.3lu"},
               {ElementType::kTimeMs, ".%.3u "},  {ElementType::kMessage, "%s"},     {ElementType::kMessage, "<%s>"},
               {ElementType::kMessage, "%10s|"},  {ElementType::kMessage, "%-4s|"},  {ElementType::kMessage, "100%% %s"},
               {ElementType::kMessage, "plain"},  {ElementType::kTag, "%s - "},      {ElementType::kLevel, "%s "}};
  for (const unsigned number : {0u, 7u, 42u, 1234567u}) {
    // Only the last three digits become milliseconds: 1234567 gives 567 ms, or 5,670,000 ticks,
    // which stays inside the same second. The kTimeMs case below expects the same remainder.
    LogMessage message = MakeMessage(Level::kWarning, "Tag", "msg", kNoonTicks + number % 1000 * 10'000);
    message.line = static_cast<std::int32_t>(number);
    message.thread_id = number;
    for (const auto& c : cases) {
      // Starts from the default formatter for its level texts, where "[WARN]" comes from; only the
      // elements are replaced.
      MessageFormatter formatter = MessageFormatter::CreateDefault();
      formatter.elements = {MessageFormatter::Element(c.type, c.format)};
      char expected[256];
      // printf arguments must have the type their conversion names, so each kind of element passes
      // its own: "%lu" needs an unsigned long, "%u" an unsigned int and "%s" a string.
      switch (c.type) {
        case ElementType::kLine:
          std::snprintf(expected, sizeof expected, c.format, number);
          break;
        case ElementType::kThreadId:
          std::snprintf(expected, sizeof expected, c.format, static_cast<unsigned long>(number));
          break;
        case ElementType::kTimeMs:
          std::snprintf(expected, sizeof expected, c.format, number % 1000);
          break;
        case ElementType::kTag:
          std::snprintf(expected, sizeof expected, c.format, "Tag");
          break;
        case ElementType::kLevel:
          std::snprintf(expected, sizeof expected, c.format, "[WARN]");
          break;
        default:
          std::snprintf(expected, sizeof expected, c.format, "msg");
          break;
      }
      EXPECT_EQ(formatter.Format(message), expected) << "format '" << c.format << "' number " << number;
    }
  }
}

// The time text is kept per thread for one second: the next second, the
// other zone or another format each make a new one.
TEST(LogTest, TimeTextFollowsTheSecondTheZoneAndTheFormat) {
  MessageFormatter formatter;
  formatter.timezone = 1;
  formatter.elements = {MessageFormatter::Element(ElementType::kTime)};
  EXPECT_EQ(formatter.Format(MakeMessage(Level::kInfo, "", "m", kNoonTicks)), "2023-11-14 22:13:20");
  // 9,999,999 ticks is one short of a second, so the text stays the same; one tick more moves it
  // to :21.
  EXPECT_EQ(formatter.Format(MakeMessage(Level::kInfo, "", "m", kNoonTicks + 9'999'999)), "2023-11-14 22:13:20");
  EXPECT_EQ(formatter.Format(MakeMessage(Level::kInfo, "", "m", kNoonTicks + 10'000'000)), "2023-11-14 22:13:21");
  // Going back to the earlier second must renew the text too, as messages need not arrive in time
  // order.
  EXPECT_EQ(formatter.Format(MakeMessage(Level::kInfo, "", "m", kNoonTicks)), "2023-11-14 22:13:20");
  formatter.elements = {MessageFormatter::Element(ElementType::kTime, "%H")};
  // Same second and zone as the call before, so only the changed format can lead to the new text.
  EXPECT_EQ(formatter.Format(MakeMessage(Level::kInfo, "", "m", kNoonTicks)), "22");

  tesk::logging::FormatBuffer buffer;
  formatter.timezone = 0;
  formatter.elements = {MessageFormatter::Element(ElementType::kTime, "%H:%M:%S %Z")};
  // Zone 0 means local time, whose text depends on the machine, so the expected value comes from
  // FormatBuffer and not from a literal.
  EXPECT_EQ(formatter.Format(MakeMessage(Level::kInfo, "", "m", kNoonTicks)),
            buffer.FormatLocalTime(kNoonTicks, "%H:%M:%S %Z"));

  // FormatTo appends to what the buffer holds.
  std::string line = "> ";
  formatter.timezone = 1;
  formatter.elements = {MessageFormatter::Element(ElementType::kTime, "%S"),
                        MessageFormatter::Element(ElementType::kMessage)};
  formatter.FormatTo(MakeMessage(Level::kInfo, "", "m", kNoonTicks), line);
  EXPECT_EQ(line, "> 20m");
}

// A prepared formatter writes what the formatter writes, element by
// element, printf's formats, limits and odd levels included, and keeps
// writing it after the formatter it came from is gone.
TEST(LogTest, PreparedFormatterWritesTheSameLines) {
  std::vector<MessageFormatter> formatters;
  formatters.push_back(MessageFormatter::CreateDefault());
  MessageFormatter every;
  every.timezone = 1;
  every.level_texts = {"t", "d", "i", "w", "e", "f"};
  // Several elements leave the usual path. Limit -5 turns "dir/file.cpp" into "...pp", limit 6
  // turns "a message text" into "a m...", "%.4u" writes 12 as "0012", and the last element has a
  // "%%" before its number.
  every.elements = {
      MessageFormatter::Element(ElementType::kTime, "%Y %H"), MessageFormatter::Element(ElementType::kTimeMs),
      MessageFormatter::Element(ElementType::kString, " | "), MessageFormatter::Element(ElementType::kLevel, "<%s>"),
      MessageFormatter::Element(ElementType::kTag, "%-6s|"),  MessageFormatter::Element(ElementType::kFile, "%s", -5),
      MessageFormatter::Element(ElementType::kLine, "%.4u"),  MessageFormatter::Element(ElementType::kFunction, "%s()"),
      MessageFormatter::Element(ElementType::kFullFunction),  MessageFormatter::Element(ElementType::kThreadId, "[%5lu]"),
      MessageFormatter::Element(ElementType::kMessage, "%s", 6),
      MessageFormatter::Element(ElementType::kContextValue, "tile"),
      MessageFormatter::Element(ElementType::kLine, "100%% %u")};
  formatters.push_back(every);

  auto context = std::make_shared<const tesk::logging::LogContext::Map>(
      tesk::logging::LogContext::Map{{"tile", " tile=23"}});
  tesk::logging::ScopedLogContext scope(context);
  for (const MessageFormatter& formatter : formatters) {
    // The prepared formatter is built from a temporary copy that is gone after this statement, so
    // a reference kept into it would dangle in the calls below. The original stays as the
    // reference to compare with.
    auto prepared = std::make_unique<tesk::logging::PreparedMessageFormatter>(MessageFormatter(formatter));
    // Level 9 has no entry among the level texts, and the empty tag makes its element vanish; both
    // forms must treat these cases alike.
    for (const Level level : {Level::kDebug, Level::kFatal, static_cast<Level>(9)}) {
      for (const char* tag : {"", "Tag"}) {
        LogMessage message = MakeMessage(level, tag, "a message text", kNoonTicks + 42 * 10'000);
        message.file = "dir/file.cpp";
        message.line = 12;
        message.function = "Run";
        message.full_function = "void Run()";
        message.thread_id = 77;
        // The text already in line checks that FormatTo appends instead of overwriting.
        std::string line = "> ";
        prepared->FormatTo(message, line);
        EXPECT_EQ(line, "> " + formatter.Format(message)) << "tag '" << tag << "'";
      }
    }
  }
}

TEST(LogTest, AFixedTextIsItsOwnFormattedText) {
  tesk::logging::FormatBuffer buffer;
  const char* text = "no conversions here";
  // Comparing const char* values with EXPECT_EQ compares addresses: a format without conversions
  // comes back as the very same pointer, not a copy, so it lasts only as long as the caller's
  // text. "100%% sure" does need formatting, hence the comparison by content below.
  EXPECT_EQ(buffer.Format(text), text);
  EXPECT_STREQ(buffer.Format("100%% sure"), "100% sure");
}
#pragma GCC diagnostic pop

TEST(LogTest, ConfigurationSkipsEmptyAppenders) {
  auto configuration = tesk::logging::LogConfiguration::CreateDefault();
  ASSERT_EQ(configuration.GetAppenders().size(), 2u);
  // The order is fixed too: console first, debug second. dynamic_cast gives null for an appender
  // of another type, so each check proves the type at its position.
  EXPECT_NE(dynamic_cast<tesk::logging::ConsoleAppender*>(configuration.GetAppenders()[0].second.get()), nullptr);
  EXPECT_NE(dynamic_cast<tesk::logging::DebugAppender*>(configuration.GetAppenders()[1].second.get()), nullptr);
  // A null appender is ignored, so the list still holds only the two defaults.
  configuration.AddAppender(nullptr, Level::kInfo);
  EXPECT_EQ(configuration.GetAppenders().size(), 2u);
}

}  // namespace
