#pragma once

#include <string>

#include "tests/support/ChildProgram.h"

namespace tesk::endtoend {

/// Runs `program` to its end (as test::RunChild does) in a process for
/// which the file system under `full_folder` (an absolute path) is full:
/// every write into a file there fails with ENOSPC, as on a disk without a
/// free block, while opening, creating and reading files still work and
/// every other write (standard output and error, pipes, files elsewhere)
/// goes through.
///
/// Made with a seccomp filter that only the started process and its
/// children carry, whose write calls this process answers, so it needs no
/// mount and no privilege: a container that refuses mounts runs it too.
/// Answers the exit code; -1 when the program did not exit normally, or
/// with `problem` set when the filter or the process could not be made.
int RunChildOnFullDisk(const test::ChildProgram& program, const std::string& full_folder, std::string& problem);

}  // namespace tesk::endtoend
