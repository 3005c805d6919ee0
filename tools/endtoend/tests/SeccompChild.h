#pragma once

#include <linux/seccomp.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"

namespace tesk::endtoend {

/// A judge's answer that leaves the call unanswered: it waits until a
/// signal interrupts it, so the program stands still at that call. The
/// judge must see that a signal comes (it may send one itself), or the run
/// never ends.
constexpr int kHoldCall = -1;

/// Says how a trapped system call of the started process ends: an errno
/// value fails it with that error, 0 lets it run as asked, kHoldCall holds
/// it. Runs on the test's thread while the caller waits.
using CallJudge = std::function<int(pid_t pid, const seccomp_data& call)>;

/// Runs `program` to its end (as test::RunChild does) in a process whose
/// system calls numbered in `calls` this process judges; with
/// `descriptors_only` only calls whose first argument is a descriptor
/// above standard error are trapped. Every other call runs as usual.
///
/// Made with a seccomp user-notification filter that only the started
/// process and its children carry, so it needs no mount and no privilege.
/// Needs Linux 5.5 or later. Answers the wait status as waitpid gives it;
/// -1 with `problem` set when the filter or the process could not be made.
int RunChildJudgingCalls(const test::ChildProgram& program, const std::vector<std::uint32_t>& calls,
                         bool descriptors_only, const CallJudge& judge, std::string& problem);

/// The absolute path a trapped call names by a text at `address` in the
/// process's memory, relative to its descriptor `directory` (AT_FDCWD for
/// its working folder); "" when it cannot be read.
std::string TrappedPath(pid_t pid, std::uint64_t address, int directory);

/// What the process's descriptor names, as its link under /proc shows it
/// (an absolute path for a file, "pipe:[…]", "socket:[…]"); "" when that
/// cannot be read.
std::string DescriptorTarget(pid_t pid, std::uint64_t descriptor);

/// Whether the process's descriptor is a file below `folder`.
bool IsDescriptorBelow(pid_t pid, std::uint64_t descriptor, const std::string& folder);

/// `folder` as the links under /proc name it.
std::string CanonicalFolder(const std::string& folder);

}  // namespace tesk::endtoend
