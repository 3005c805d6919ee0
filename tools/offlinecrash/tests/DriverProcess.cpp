#include "tools/offlinecrash/tests/DriverProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

extern char** environ;

namespace tesk::offlinecrash::crash_test {

namespace {

constexpr std::size_t kTailLines = 40;

}  // namespace

DriverOutcome RunDriver(const std::string& program, const std::vector<std::string>& arguments, std::size_t kill_after,
                        std::chrono::seconds limit) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);

  std::vector<std::string> owned;
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : owned) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }

  DriverOutcome outcome;
  std::deque<std::string> tail;
  std::string partial;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[8192];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !outcome.killed) {
      outcome.timed_out = true;
      outcome.killed = true;
      ::kill(pid, SIGKILL);
    }
    pollfd entry{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 1000);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0) {
      continue;
    }
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    // Lines are counted as they arrive, so the kill lands as close to the
    // chosen line as the pipe allows; what the killed process still wrote
    // is drained but no longer counted.
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        partial.push_back(buffer[i]);
        continue;
      }
      if (outcome.killed) {
        partial.clear();
        continue;
      }
      ++outcome.lines;
      tail.push_back(std::move(partial));
      partial.clear();
      if (tail.size() > kTailLines) {
        tail.pop_front();
      }
      if (kill_after != 0 && outcome.lines >= kill_after) {
        outcome.killed = true;
        ::kill(pid, SIGKILL);
      }
    }
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
    outcome.killed = false;
  }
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
