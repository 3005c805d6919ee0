/*
 * Runs a program with its writes judged by path: those below one folder get the no-space verdict,
 * the others go on.
 */
#include "tools/endtoend/tests/FullDiskChild.h"

#include <sys/wait.h>

#include "tools/endtoend/tests/SeccompChild.h"
#include "tools/endtoend/tests/WriteFilteredChild.h"

namespace tesk::endtoend {

int RunChildOnFullDisk(const test::ChildProgram& program, const std::string& full_folder, std::string& problem) {
  // The closing slash keeps a sibling such as "/a/full2" from matching "/a/full".
  const std::string below = CanonicalFolder(full_folder) + "/";
  const int status = RunChildJudgingWrites(
      program,
      [&below](pid_t, const std::string& file) {
        return file.rfind(below, 0) == 0 ? WriteVerdict::kNoSpace : WriteVerdict::kGoOn;
      },
      problem);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tesk::endtoend
