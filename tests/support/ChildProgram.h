#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tesk::test {

/// A program that a test runs as a process of its own (a built tool, a
/// script, a service). Started with posix_spawn, never a bare fork of the
/// threaded test process, which could inherit a lock another thread held.
struct ChildProgram {
  /// The program first (a path, or a name looked up in PATH), then its
  /// arguments.
  std::vector<std::string> arguments;
  /// "NAME=value" entries; the test process's own environment when absent.
  std::optional<std::vector<std::string>> environment;
  /// The working folder; the test's own when empty.
  std::string folder;
  /// Where the output goes: standard output and error, or only standard
  /// error with `errors_only`. Nothing is redirected when empty.
  std::string output_path;
  bool errors_only = false;
  /// Appends to `output_path` instead of replacing it.
  bool append = false;
};

/// Starts the program; its process id, or -1 when it could not start.
pid_t StartChild(const ChildProgram& program);

/// Starts the program with its standard error, and its standard output
/// unless `output_path` takes that, written to `log_end` (a pipe's writing
/// end, say); `errors_only` means nothing here. Its process id, or -1 with
/// errno telling why it could not start.
pid_t StartChildLoggingTo(const ChildProgram& program, int log_end);

/// Waits for the process to end; its exit code, or -1 when it did not exit
/// normally (a signal) or could not be waited for.
int WaitForChild(pid_t pid);

/// Starts the program and waits for its end; the exit code, or -1.
int RunChild(const ChildProgram& program);

}  // namespace tesk::test
