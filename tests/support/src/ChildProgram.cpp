#include "tests/support/ChildProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tesk::test {
namespace {

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

pid_t StartChild(const ChildProgram& program) {
  if (program.arguments.empty()) {
    return -1;
  }
  std::vector<std::string> arguments = program.arguments;
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<std::string> environment = program.environment.value_or(std::vector<std::string>());
  std::vector<char*> envp = PointersTo(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!program.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, program.folder.c_str());
  }
  if (!program.output_path.empty()) {
    const int flags = O_WRONLY | O_CREAT | (program.append ? O_APPEND : O_TRUNC);
    const int target = program.errors_only ? 2 : 1;
    posix_spawn_file_actions_addopen(&actions, target, program.output_path.c_str(), flags, 0600);
    if (!program.errors_only) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  }
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                   program.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int WaitForChild(pid_t pid) {
  if (pid <= 0) {
    return -1;
  }
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

int RunChild(const ChildProgram& program) { return WaitForChild(StartChild(program)); }

}  // namespace tesk::test
