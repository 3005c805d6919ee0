#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tesk::offlinecrash::crash_test {

/// How one run of the driver program ended.
struct DriverOutcome {
  /// Lines read from the driver's standard output (its log).
  std::size_t lines = 0;
  /// Whether the run was killed (at the kill point or for taking too long).
  bool killed = false;
  bool timed_out = false;
  /// The exit code when it exited by itself, else -1.
  int exit_code = -1;
  /// The last lines read, for a failure message.
  std::vector<std::string> tail;
};

/// Starts `program` with `arguments` by posix_spawn (never a bare fork of
/// this threaded process), reads its standard output and error from one
/// pipe, and sends SIGKILL once `kill_after` complete lines were read (0:
/// never). A run that outlives `limit` is killed too. Blocks until the
/// process is gone and reaped. Throws std::runtime_error when it cannot start.
DriverOutcome RunDriver(const std::string& program, const std::vector<std::string>& arguments, std::size_t kill_after,
                        std::chrono::seconds limit);

/// The tail of an outcome as one text, for a failure message.
std::string TailText(const DriverOutcome& outcome);

}  // namespace tesk::offlinecrash::crash_test
