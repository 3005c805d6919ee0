#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/ChildProgram.h"

namespace tesk::test {

/// A child program whose log a test reads line by line as it is written, to
/// kill the process with SIGKILL at a chosen line. Standard error always goes
/// through one pipe to the test; standard output goes there too, unless
/// `output_path` names a file for it (`errors_only` means nothing here).
/// The kill lands as close to the chosen line as the pipe allows: the lines
/// the killed process still wrote are drained, not passed on.

/// How a watched run ended.
struct WatchedOutcome {
  /// Whether the run was killed (at a line or for taking too long); false
  /// when it exited by itself before the kill took effect.
  bool killed = false;
  bool timed_out = false;
  /// The exit code when it exited by itself, else -1.
  int exit_code = -1;
};

/// Sees each complete line (without its '\n') until the kill; true kills.
using LineWatcher = std::function<bool(const std::string& line)>;

/// Runs `program`, passing its lines to `watch`, and kills it at the first
/// line `watch` answers true, or once it outlives `limit`. Blocks until the
/// process is gone and reaped. Throws std::runtime_error when it cannot start.
WatchedOutcome RunWatchedChild(const ChildProgram& program, const LineWatcher& watch, std::chrono::seconds limit);

/// Runs `program` as RunWatchedChild does, killing it only once it outlives
/// `limit`; `tail` gets the last lines it wrote (about 4 KiB), to explain a
/// failure.
WatchedOutcome RunChildWithin(const ChildProgram& program, std::chrono::seconds limit, std::string& tail);

}  // namespace tesk::test
