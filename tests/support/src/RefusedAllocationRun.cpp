/*
 * Runs a child program under a preloaded shim that learns from environment variables which
 * allocations to refuse, then judges how the child ended. RunRefusingAllocations builds that
 * environment, starts the child and gathers its output and exit. ReadAllocationCount reads a
 * number of calls from a file, SweepPoints spreads starting points over such a number, and
 * UnansweredEnd turns an outcome into a complaint or an empty string.
 */
#include "tests/support/RefusedAllocationRun.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tests/support/WatchedChild.h"

namespace tesk::test {

namespace refused_allocation_run {

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace refused_allocation_run

namespace run = refused_allocation_run;

RefusedAllocationOutcome RunRefusingAllocations(ChildProgram program, const std::string& shim, long refused_from,
                                                std::chrono::seconds limit, const std::string& count_path,
                                                long refused_for) {
  std::vector<std::string> environment;
  if (program.environment) {
    environment = std::move(*program.environment);
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      environment.emplace_back(*entry);
    }
  }
  // A sanitized program wants its runtime first among the preloaded
  // libraries; the shim in front of it is allowed. What a run at its limit
  // leaves unfreed at exit is no fault here: some is left on purpose (a
  // database or a descriptor pool that failed half made).
  std::string asan_options = "verify_asan_link_order=0:detect_leaks=0";
  // Entries set below are taken out first, since of two entries with one name a program may read
  // either. erase returns the next entry, so only the last branch steps forward.
  for (auto it = environment.begin(); it != environment.end();) {
    if (run::StartsWith(*it, "ASAN_OPTIONS=")) {
      // Cuts off the 13 characters of "ASAN_OPTIONS=". An inherited a=1 becomes
      // a=1:verify_asan_link_order=0:detect_leaks=0; the fixed options stand last, where they win
      // over an earlier setting.
      asan_options = it->substr(13) + ":" + asan_options;
      it = environment.erase(it);
    } else if (run::StartsWith(*it, "LD_PRELOAD=") || run::StartsWith(*it, "TESK_REFUSE_ALLOCATIONS_FROM=") ||
               run::StartsWith(*it, "TESK_REFUSE_ALLOCATIONS_FOR=") ||
               run::StartsWith(*it, "TESK_COUNT_ALLOCATIONS_TO=")) {
      it = environment.erase(it);
    } else {
      ++it;
    }
  }
  environment.push_back("ASAN_OPTIONS=" + asan_options);
  environment.push_back("LD_PRELOAD=" + shim);
  environment.push_back("TESK_REFUSE_ALLOCATIONS_FROM=" + std::to_string(refused_from));
  if (refused_for > 0) {
    environment.push_back("TESK_REFUSE_ALLOCATIONS_FOR=" + std::to_string(refused_for));
  }
  if (!count_path.empty()) {
    environment.push_back("TESK_COUNT_ALLOCATIONS_TO=" + count_path);
  }
  program.environment = std::move(environment);

  RefusedAllocationOutcome outcome;
  const WatchedOutcome ended = RunWatchedChild(
      program,
      [&outcome](const std::string& line) {
        outcome.log += line + "\n";
        return false;
      },
      limit);
  outcome.timed_out = ended.timed_out;
  outcome.exit_code = ended.exit_code;
  return outcome;
}

long ReadAllocationCount(const std::string& count_path) {
  std::ifstream file(count_path);
  // Stays 0 when the file is missing or holds no number.
  long calls = 0;
  file >> calls;
  return calls;
}

// A quarter of the points lie in the first twentieth of the calls, the rest evenly over all of
// them. 1000 calls and 20 points give 1, 10, 20, 30, 40, then 62, 125, 187 and so on to 937. With
// a count below 4, early is 0 and the loop that divides by it is not entered.
std::vector<long> SweepPoints(long calls, int count) {
  std::vector<long> points;
  const int early = count / 4;
  for (int i = 0; i < early; ++i) {
    points.push_back(std::max(1L, calls * i / (early * 20)));
  }
  const int spread = count - early;
  for (int i = 0; i < spread; ++i) {
    points.push_back(calls * (i + 1) / (spread + 1));
  }
  return points;
}

std::string UnansweredEnd(const RefusedAllocationOutcome& outcome) {
  const std::string& log = outcome.log;
  if (outcome.timed_out) {
    return "hung";
  }
  if (run::Holds(log, "terminate called")) {
    return "ended by an anonymous terminate";
  }
  // Comes before the test for exit code 0, because a sanitizer that carries on after its report
  // can still let the program exit with 0.
  if (run::Holds(log, "Sanitizer") || run::Holds(log, "runtime error:")) {
    return "a sanitizer's report";
  }
  if (outcome.exit_code == 0) {
    return "";
  }
  // "Out of memory" opens the message of a request that failed for it.
  const bool named = run::Holds(log, "out of memory") || run::Holds(log, "Out of memory");
  if (outcome.exit_code == 1) {
    return named ? "" : "exit 1 without a line that names out of memory";
  }
  if (outcome.exit_code == -1) {
    return named ? "" : "a crash without a line that names out of memory";
  }
  return "exit " + std::to_string(outcome.exit_code);
}

}  // namespace tesk::test
