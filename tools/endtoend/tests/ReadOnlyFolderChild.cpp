#include "tools/endtoend/tests/ReadOnlyFolderChild.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "tools/endtoend/tests/SeccompChild.h"

namespace tesk::endtoend {
namespace {

bool IsBelow(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

// EROFS for a call that would change something below `folder`.
int Judge(pid_t pid, const seccomp_data& call, const std::string& folder) {
  int directory = AT_FDCWD;
  std::uint64_t address = 0;
  std::uint64_t flags = 0;
  bool opens = true;
  switch (call.nr) {
    case __NR_openat:
      directory = static_cast<int>(call.args[0]);
      address = call.args[1];
      flags = call.args[2];
      break;
    case __NR_mkdirat:
      directory = static_cast<int>(call.args[0]);
      address = call.args[1];
      opens = false;
      break;
#if defined(__NR_open)
    case __NR_open:
      address = call.args[0];
      flags = call.args[1];
      break;
#endif
#if defined(__NR_mkdir)
    case __NR_mkdir:
      address = call.args[0];
      opens = false;
      break;
#endif
    default:
      return 0;
  }
  const std::string path = TrappedPath(pid, address, directory);
  if (path.empty() || !IsBelow(path, folder)) {
    return 0;
  }
  std::error_code unused;
  const bool exists = std::filesystem::exists(path, unused);
  if (!opens) {
    // An existing name fails as it does anywhere (EEXIST).
    return exists ? 0 : EROFS;
  }
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
  return writes || ((flags & O_CREAT) != 0 && !exists) ? EROFS : 0;
}

}  // namespace

int RunChildOnReadOnlyFolder(const test::ChildProgram& program, const std::string& folder, std::string& problem) {
  std::vector<std::uint32_t> calls = {__NR_openat, __NR_mkdirat};
#if defined(__NR_open)
  calls.push_back(__NR_open);
#endif
#if defined(__NR_mkdir)
  calls.push_back(__NR_mkdir);
#endif
  const std::string canonical = CanonicalFolder(folder);
  const CallJudge judge = [&canonical](pid_t pid, const seccomp_data& call) { return Judge(pid, call, canonical); };
  const int status = RunChildJudgingCalls(program, calls, false, judge, problem);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tesk::endtoend
