#pragma once

#include <string>

#include "tests/support/ChildProgram.h"

namespace tesk::endtoend {

/// Runs `program` to its end (as test::RunChild does) in a process for
/// which `folder` (an absolute path to an existing folder) lies on a
/// read-only file system: making a file or folder below it, or opening one
/// there for writing, fails with EROFS, while reading works and everything
/// elsewhere goes through. A test running as root cannot make that with
/// file modes. Answers the exit code; -1 when the program did not exit
/// normally, or with `problem` set when it could not be run.
int RunChildOnReadOnlyFolder(const test::ChildProgram& program, const std::string& folder, std::string& problem);

}  // namespace tesk::endtoend
