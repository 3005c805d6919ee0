#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/RefusedAllocationRun.h"
#include "tests/support/TempDirectory.h"

namespace tesk::test {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(30);
// Enough frees of small blocks that a count off by one per free would sink
// the bytes held far below what a process holds.
constexpr long kFrees = 20000;
constexpr long kBlocks = 50;

struct ProbeCase {
  const char* form;
  // The probe built as the tree is (with the sanitizers of a sanitized
  // build), or plain, as a release build's programs are: there the C++
  // library's own forms of the operators call one another.
  const char* program;
};

std::string PrintTo(const ProbeCase& probe) { return std::string(probe.form) + " in " + probe.program; }

std::vector<ProbeCase> ProbeCases() {
  std::vector<ProbeCase> cases;
  for (const char* form : {"sized", "unsized", "array", "sized-array", "nothrow"}) {
    cases.push_back({form, TESK_TOOL_TESK_ALLOCATION_PROBE});
    cases.push_back({form, TESK_TOOL_TESK_ALLOCATION_PROBE_PLAIN});
  }
  return cases;
}

ChildProgram Probe(const ProbeCase& probe) {
  ChildProgram program;
  program.arguments = {probe.program, probe.form, std::to_string(kFrees), std::to_string(kBlocks)};
  return program;
}

// A program that frees many blocks, by whichever form, then makes 1-MiB
// blocks: each call is counted once, and from the k-th call on (the second
// 1-MiB block) every block that would take it past what it held then is
// refused, until it frees one.
TEST(RefuseAllocationShimTest, ALimitFromTheKthCallRefusesWhatExceedsItWhateverFormFreedBefore) {
  for (const ProbeCase& probe : ProbeCases()) {
    SCOPED_TRACE(PrintTo(probe));
    TempDirectory temp;
    const std::string count_path = temp.Join("count");
    const RefusedAllocationOutcome counted =
        RunRefusingAllocations(Probe(probe), TESK_TOOL_TESK_REFUSE_ALLOCATION, 0, kProbeLimit, count_path);
    ASSERT_EQ(counted.exit_code, 0) << counted.log;
    EXPECT_EQ(ReadAllocationCount(count_path), kFrees + kBlocks + 1) << counted.log;

    const RefusedAllocationOutcome limited =
        RunRefusingAllocations(Probe(probe), TESK_TOOL_TESK_REFUSE_ALLOCATION, kFrees + 2, kProbeLimit);
    ASSERT_EQ(limited.exit_code, 0) << limited.log;
    EXPECT_NE(limited.log.find("refused " + std::to_string(kBlocks - 1) + " of " + std::to_string(kBlocks) + "\n"),
              std::string::npos)
        << limited.log;
    EXPECT_NE(limited.log.find("after a free: granted\n"), std::string::npos) << limited.log;
  }
}

}  // namespace
}  // namespace tesk::test
