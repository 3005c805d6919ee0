/*
 * Runs the driver program as a watched child and ends it after a chosen number of output lines,
 * keeping the last lines for failure messages.
 */
#include "tools/offlinecrash/tests/DriverProcess.h"

#include <deque>

#include "tests/support/WatchedChild.h"

namespace tesk::offlinecrash::crash_test {

namespace {

constexpr std::size_t kTailLines = 40;

}  // namespace

DriverOutcome RunDriver(const std::string& program, const std::vector<std::string>& arguments, std::size_t kill_after,
                        std::chrono::seconds limit) {
  test::ChildProgram child;
  child.arguments.push_back(program);
  child.arguments.insert(child.arguments.end(), arguments.begin(), arguments.end());
  DriverOutcome outcome;
  std::deque<std::string> tail;
  const test::WatchedOutcome ended = test::RunWatchedChild(
      child,
      [&](const std::string& line) {
        ++outcome.lines;
        tail.push_back(line);
        if (tail.size() > kTailLines) {
          tail.pop_front();
        }
        // True asks for the kill: with kill_after 3 the third line returns true, with 0 no line
        // does.
        return kill_after != 0 && outcome.lines >= kill_after;
      },
      limit);
  outcome.killed = ended.killed;
  outcome.timed_out = ended.timed_out;
  outcome.exit_code = ended.exit_code;
  outcome.tail.assign(tail.begin(), tail.end());
  return outcome;
}

std::string TailText(const DriverOutcome& outcome) {
  std::string text;
  for (const auto& line : outcome.tail) {
    text += line + "\n";
  }
  return text;
}

}  // namespace tesk::offlinecrash::crash_test
