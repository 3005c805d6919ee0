#include "tools/endtoend/tests/WriteFilteredChild.h"

#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tools/endtoend/tests/SeccompChild.h"

namespace tesk::endtoend {

int RunChildJudgingWrites(const test::ChildProgram& program, const WriteJudge& judge, std::string& problem) {
  // The calls that put bytes into a file; each takes the descriptor first.
  const std::vector<std::uint32_t> writes = {__NR_write,   __NR_pwrite64,  __NR_writev,
                                             __NR_pwritev, __NR_pwritev2, __NR_fallocate};
  const CallJudge call_judge = [&judge](pid_t pid, const seccomp_data& call) {
    switch (judge(pid, DescriptorTarget(pid, call.args[0]))) {
      case WriteVerdict::kNoSpace:
        return ENOSPC;
      case WriteVerdict::kHold:
        return kHoldCall;
      case WriteVerdict::kGoOn:
        break;
    }
    return 0;
  };
  return RunChildJudgingCalls(program, writes, true, call_judge, problem);
}

}  // namespace tesk::endtoend
