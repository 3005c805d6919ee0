#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "tests/support/ChildProgram.h"

namespace tesk::endtoend {

/// What becomes of one write call of the filtered program.
enum class WriteVerdict {
  /// The call runs as it would.
  kGoOn,
  /// The call fails with ENOSPC, as on a disk without a free block.
  kNoSpace,
  /// The call is left unanswered: it waits until a signal interrupts it,
  /// so the program stands still at that write. The judge must see that a
  /// signal comes (it may send one itself), or the run never ends.
  kHold,
};

/// Judges a write call of the filtered program before it runs: `caller` is
/// the calling thread's id (kill() with it signals its whole process),
/// `file` what the descriptor names as its link under /proc shows it (an
/// absolute path for a file, "pipe:[…]", "socket:[…]"; "" when it cannot
/// be read). Called on the thread of RunChildJudgingWrites, one call at a
/// time.
using WriteJudge = std::function<WriteVerdict(pid_t caller, const std::string& file)>;

/// Runs `program` to its end (as test::RunChild does) in a process whose
/// write calls on descriptors above standard error are each put to `judge`
/// first; writes to standard output and error go through unjudged.
///
/// Made with a seccomp filter that only the started process and its
/// children carry, whose write calls this process answers, so it needs no
/// mount and no privilege: a container that refuses mounts runs it too.
/// Answers the wait status as waitpid gives it; -1 with `problem` set when
/// the filter or the process could not be made.
int RunChildJudgingWrites(const test::ChildProgram& program, const WriteJudge& judge, std::string& problem);

}  // namespace tesk::endtoend
