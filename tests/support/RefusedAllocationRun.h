#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"

namespace tesk::test {

/// A run of a program with the allocation-refusing shim preloaded
/// (tesk_refuse_allocation): a process at its memory limit from the k-th
/// call of operator new after main started, every thread counted; what it
/// frees makes room again.

/// How such a run ended, with its standard error (and output, unless the
/// program names a file for it).
struct RefusedAllocationOutcome {
  bool timed_out = false;
  /// The exit code when it exited by itself, else -1 (a signal).
  int exit_code = -1;
  std::string log;
};

/// Runs `program` with `shim` preloaded in front of its own environment (a
/// sanitizer's runtime included), refusing from call `refused_from` on (0
/// refuses none), and kills it once it outlives `limit`. With `count_path`,
/// the number of calls made is written there at a normal exit. With
/// `refused_for`, the shortage passes: only that many calls from
/// `refused_from` on are refused, whatever their size, and the later ones
/// are granted again.
RefusedAllocationOutcome RunRefusingAllocations(ChildProgram program, const std::string& shim, long refused_from,
                                                std::chrono::seconds limit, const std::string& count_path = "",
                                                long refused_for = 0);

/// The calls read from a count file; 0 when there is none.
long ReadAllocationCount(const std::string& count_path);

/// `count` points of a run of `calls` calls: a few early (its first calls,
/// the setting up) and the rest spread evenly across it.
std::vector<long> SweepPoints(long calls, int count);

/// Runs `run(k)` for each k of `points`, `at_once` at a time, each on a
/// thread of its own; the results in the order of `points`.
template <typename Run>
auto RunAtPoints(const std::vector<long>& points, std::size_t at_once, Run run) {
  using Result = decltype(run(0L));
  std::vector<Result> results;
  for (std::size_t from = 0; from < points.size(); from += at_once) {
    std::vector<std::future<Result>> started;
    for (std::size_t i = from; i < points.size() && i < from + at_once; ++i) {
      started.push_back(std::async(std::launch::async, [&run, k = points[i]] { return run(k); }));
    }
    for (auto& result : started) {
      results.push_back(result.get());
    }
  }
  return results;
}

/// Empty when the run ended answered at its memory limit: exit 0; exit 1
/// with a line that names out of memory; or a signal after such a line,
/// where nobody could be answered. Otherwise what went wrong: a hang, an
/// anonymous "terminate called", a sanitizer's report, a crash or a failure
/// that does not name out of memory.
std::string UnansweredEnd(const RefusedAllocationOutcome& outcome);

}  // namespace tesk::test
