/*
 * Runs a child with its output in a pipe and hands each finished line to a callback, killing the
 * child when the callback returns true or the time limit passes. The loop ends at end of file or a
 * read error, and only then is the child waited for. RunChildWithin uses the same loop with a
 * callback that never stops the child and keeps the end of the output.
 */
#include "tests/support/WatchedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tesk::test {

WatchedOutcome RunWatchedChild(const ChildProgram& program, const LineWatcher& watch, std::chrono::seconds limit) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = StartChildLoggingTo(program, pipe_ends[1]);
  // Saved at once, since the close below may overwrite errno. That close also matters to the loop:
  // while this process held a write end, read would never report end of file.
  const int start_error = errno;
  ::close(pipe_ends[1]);
  if (pid < 0) {
    ::close(pipe_ends[0]);
    const std::string name = program.arguments.empty() ? "a program without a name" : program.arguments.front();
    throw std::runtime_error("cannot start " + name + ": " + std::strerror(start_error));
  }

  WatchedOutcome outcome;
  std::string partial;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[8192];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The killed flag keeps this to one kill; later rounds poll for a second at a time until the
    // pipe closes.
    if (left.count() <= 0 && !outcome.killed) {
      outcome.timed_out = true;
      outcome.killed = true;
      ::kill(pid, SIGKILL);
    }
    pollfd entry{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 1000);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      continue;
    }
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      // An unfinished line stays in partial across reads, so a line split between two buffers
      // reaches watch whole.
      if (buffer[i] != '\n') {
        partial.push_back(buffer[i]);
        continue;
      }
      if (!outcome.killed && watch && watch(partial)) {
        outcome.killed = true;
        ::kill(pid, SIGKILL);
      }
      partial.clear();
    }
  }
  ::close(pipe_ends[0]);
  outcome.exit_code = WaitForChild(pid);
  // A non-negative code counts as the child's own exit, even if a kill was sent; timed_out stays
  // set.
  if (outcome.exit_code >= 0) {
    outcome.killed = false;
  }
  return outcome;
}

WatchedOutcome RunChildWithin(const ChildProgram& program, std::chrono::seconds limit, std::string& tail) {
  constexpr std::size_t kTail = 4096;
  tail.clear();
  return RunWatchedChild(
      program,
      [&tail](const std::string& line) {
        tail += line + "\n";
        // Trimming only past 8192 bytes avoids an erase per line: 8200 bytes lose the first 4104
        // and keep 4096.
        if (tail.size() > 2 * kTail) {
          tail.erase(0, tail.size() - kTail);
        }
        return false;
      },
      limit);
}

}  // namespace tesk::test
