/*
 * Feeds short time texts to FormatTimeDomain and compares the readable text that comes back, then
 * feeds it operator chains far deeper than kMaxTimeDomainDepth. The table holds malformed input
 * beside the well-formed, and every row expects a text rather than a failure. Rows share no state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/loader/TimeDomainText.h"

namespace {

using sorv::maps::ulvo::FormatTimeDomain;
using sorv::maps::ulvo::kMaxTimeDomainDepth;

TEST(TimeDomainTextTest, ReadableTexts) {
  struct Case {
    const char* input;
    const char* output;
  };
  // An operator stands before its operands, and a missing operand leaves its place blank:
  // -(h17)(h8) names the end first and gives "From 8:00 To 17:00", while -(h8) has an end but no
  // start.
  const Case cases[] = {
      {"(h8){h10}", "8:00"},
      {"[(h8){h10}]", "8:00"},
      {"*(M3)(d1)", "(Mar AND Mon)"},
      {"+(d6)(d7)", "(Sat OR Sun)"},
      {"-(h17)(h8)", "From 8:00 To 17:00"},
      {"!(z1)", "NOT(Sunrise to Sunset)"},
      {"(z2)", "Sunset to Sunrise"},
      {"(t2,t3)", "day 2"},
      {"w2", "every 2 weeks"},
      {"(h8) (h18)", "8:00; 18:00"},
      {"*(M1)+(d1)(d2)", "(Jan AND (Mon OR Tue))"},
      {"*(w2)(t5)(h9)", "(every 2 weeks AND day 5 AND 9:00)"},
      {"(-h8)", "EXCEPT h8"},
      {"(M12 d24)", "Dec"},
      {"", ""},
      {"   ", ""},
      {"#", ""},
      {"!", "NOT()"},
      {"-(h8)", "From  To 8:00"},
      {"+(t1)", "(day 1 OR )"},
      {"*+(d1)(d2)(h8)", "((Mon OR Tue OR 8:00) AND )"},
      {"-(h17)(h8)(h9)", "From 8:00 To 17:00; 9:00"},
      {"[[(h7){h2}]+[(h16){h3}]]", "7:00; (16:00 OR )"},
      {"h8{h2}", "8:00; 2:00"},
      {"((h8))", "(h8"},
      {"(h8", "8:00"},
      {"(  h8  ){h2}(h9)", "8:00; 9:00"},
      {"h8m30", "8m30:00"},
      {"d8", "d8"},
      {"M13", "M13"},
      {"m1", "m1"},
      {"_h8", "8:00"},
      {"h_8", "_8:00"},
      {"!!(z1)", "NOT(NOT(Sunrise to Sunset))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(FormatTimeDomain(c.input), c.output);
  }
}

TEST(TimeDomainTextTest, DeepOperatorChainsEndAtTheBound) {
  // One NOT per level up to the bound; the rest of the text is not read.
  std::string expected;
  for (int i = 0; i <= kMaxTimeDomainDepth; ++i) {
    expected += "NOT(";
  }
  // The loop above includes the bound itself, hence the + 1 here: a bound of 2 would give
  // NOT(NOT(NOT())).
  expected += std::string(static_cast<std::size_t>(kMaxTimeDomainDepth) + 1, ')');
  EXPECT_EQ(FormatTimeDomain(std::string(100000, '!')), expected);

  // Each * takes (h1) and the next * as its operands, so the chain nests on its second operand.
  std::string chain;
  for (int i = 0; i < 50000; ++i) {
    chain += "*(h1)";
  }
  EXPECT_FALSE(FormatTimeDomain(chain).empty());
  EXPECT_FALSE(FormatTimeDomain(std::string(100000, '-') + "(h8)").empty());
}

}  // namespace
