#include "tools/endtoend/tests/FullDiskChild.h"

#include <sys/syscall.h>

#include <cerrno>

#include "tools/endtoend/tests/SeccompChild.h"

namespace tesk::endtoend {

int RunChildOnFullDisk(const test::ChildProgram& program, const std::string& full_folder, std::string& problem) {
  // The calls that put bytes into a file; each takes the descriptor first.
  const std::vector<std::uint32_t> writes = {__NR_write,   __NR_pwrite64,  __NR_writev,
                                             __NR_pwritev, __NR_pwritev2, __NR_fallocate};
  const std::string folder = CanonicalFolder(full_folder);
  const CallJudge judge = [&folder](pid_t pid, const seccomp_data& call) {
    return IsDescriptorBelow(pid, call.args[0], folder) ? ENOSPC : 0;
  };
  return RunChildJudgingCalls(program, writes, true, judge, problem);
}

}  // namespace tesk::endtoend
