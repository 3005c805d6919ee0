/*
 * Starts child programs with posix_spawnp and waits for their exit codes. StartChild and
 * StartChildLoggingTo share Spawn and differ only in whether a log descriptor is passed. Failure
 * is -1 throughout, with errno set by Spawn, and WaitForChild accepts that -1 so RunChild can
 * chain the two.
 */
#include "tests/support/ChildProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tesk::test {
namespace {

// The pointers refer into `texts`, which must outlive them unchanged; the closing null ends the
// list as exec expects.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Adds where the output goes: as `program` says, or onto `log_end` when
// that is a descriptor.
void AddOutput(posix_spawn_file_actions_t& actions, const ChildProgram& program, int log_end) {
  const int flags = O_WRONLY | O_CREAT | (program.append ? O_APPEND : O_TRUNC);
  if (log_end >= 0) {
    if (program.output_path.empty()) {
      posix_spawn_file_actions_adddup2(&actions, log_end, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, program.output_path.c_str(), flags, 0600);
    }
    posix_spawn_file_actions_adddup2(&actions, log_end, 2);
    return;
  }
  if (!program.output_path.empty()) {
    const int target = program.errors_only ? 2 : 1;
    posix_spawn_file_actions_addopen(&actions, target, program.output_path.c_str(), flags, 0600);
    if (!program.errors_only) {
      // Duplicating descriptor 1 makes both streams share one file offset; opening the file twice
      // would let them overwrite each other.
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  }
}

pid_t Spawn(const ChildProgram& program, int log_end) {
  if (program.arguments.empty()) {
    errno = EINVAL;
    return -1;
  }
  // Copied because argv needs writable char pointers.
  std::vector<std::string> arguments = program.arguments;
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<std::string> environment = program.environment.value_or(std::vector<std::string>());
  std::vector<char*> envp = PointersTo(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!program.folder.empty()) {
    // File actions run in the order added, so a relative output path is resolved inside this
    // folder.
    posix_spawn_file_actions_addchdir_np(&actions, program.folder.c_str());
  }
  AddOutput(actions, program, log_end);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                   program.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawnp returns its error number instead of setting errno.
    errno = spawned;
    return -1;
  }
  return pid;
}

}  // namespace

pid_t StartChild(const ChildProgram& program) { return Spawn(program, -1); }

pid_t StartChildLoggingTo(const ChildProgram& program, int log_end) { return Spawn(program, log_end); }

int WaitForChild(pid_t pid) {
  // Without this check, waitpid(-1) would wait for any child of the test.
  if (pid <= 0) {
    return -1;
  }
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A child ended by a signal has no exit code and also yields -1.
  if (waited != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

int RunChild(const ChildProgram& program) { return WaitForChild(StartChild(program)); }

}  // namespace tesk::test
