#include "tools/endtoend/tests/FullDiskChild.h"

#include <sys/wait.h>

#include <filesystem>
#include <system_error>

#include "tools/endtoend/tests/WriteFilteredChild.h"

namespace tesk::endtoend {

int RunChildOnFullDisk(const test::ChildProgram& program, const std::string& full_folder, std::string& problem) {
  // As the links under /proc name it.
  std::error_code unused;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(full_folder, unused);
  const std::string below = (canonical.empty() ? full_folder : canonical.string()) + "/";
  const int status = RunChildJudgingWrites(
      program,
      [&below](pid_t, const std::string& file) {
        return file.rfind(below, 0) == 0 ? WriteVerdict::kNoSpace : WriteVerdict::kGoOn;
      },
      problem);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tesk::endtoend
