/*
 * Feeds patches to F8PatchAlgorithm and checks both the returned target and the lines it logs,
 * since a failed patch answers an empty string. Literal patches come first. F8PatchEncoder is then
 * held to the same bytes, and the later tests build their patches with it. The first byte of a
 * patch selects its form: 1 byte stream, 2 byte sequence, 3 bit stream, 4 bit sequence. A stream
 * is a list of insert, skip and copy triples that moves forward through the source, while a
 * sequence lists inserts and copies, and its copies may jump backwards.
 */
#include "mapsdk/bundles/patch/F8PatchAlgorithm.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/F8PatchEncoder.h"
#include "tests/support/LogCapture.h"

namespace quellan::decoder {
namespace {

using tesk::test::F8PatchEncoder;

// Builds the string one byte at a time, so zero bytes inside a patch are kept. A plain string
// literal converted to std::string would end at the first zero.
std::string Hex(const std::vector<int>& bytes) {
  std::string out;
  for (int b : bytes) {
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// Uses a new F8PatchAlgorithm for each call, so no state passes from one patch to the next.
std::string Apply(const std::string& patch, const std::string& source) {
  return F8PatchAlgorithm().ApplyVersionPatch(patch, reinterpret_cast<const std::uint8_t*>(source.data()),
                                              source.size());
}

struct LiteralCase {
  const char* name;
  std::string patch;
  std::string source;
  std::string target;  // empty: failure
  std::vector<std::string> logged;
  // Needed because an empty target alone is ambiguous: "sequence without body" answers an empty
  // target but must not log a failure.
  std::vector<std::string> not_logged;
};

// Bits are numbered from the lowest of each byte. In "bit sequence" the source F0 gives its upper
// four bits (1111) as the first four target bits, then the inserted 0101 fills the upper half,
// which makes 5F. "bit stream" inserts 0101 first and copies 1111 after it, which makes F5. An
// empty patch is reported as algorithm 0, just like a patch whose first byte is 0.
TEST(F8PatchAlgorithmTest, LiteralPatches) {
  const std::string abcdefgh = "ABCDEFGH";
  const std::vector<LiteralCase> cases = {
      {"byte sequence", Hex({0x02, 0xF6, 0x00, 0xC4, 0xCB, 0x1B, 0x02}), abcdefgh, "ABCDxyEFGH", {}, {}},
      {"byte stream", Hex({0x01, 0x32, 0x10, 0x44, 0xE0, 0xE5, 0x01}), abcdefgh, "ABCDxyEFGH", {}, {}},
      {"byte stream replace first", Hex({0x01, 0xA5, 0xD5, 0x02}), "ABCD", "ZBCD", {}, {}},
      {"bit sequence", Hex({0x04, 0xFA, 0x79, 0x5E, 0x01}), "\xF0", "\x5F", {}, {}},
      {"bit stream", Hex({0x03, 0x1D, 0x11, 0x05}), "\xF0", "\xF5", {}, {}},
      // One byte copy at deltas +3, +4 and -1 over ABCD: only the first lies inside.
      {"byte copy inside", Hex({0x02, 0x5D, 0x0C}), "ABCD", "D", {}, {}},
      {"byte copy past end", Hex({0x02, 0x5D, 0x02}), "ABCD", "",
       {"format failure during applying patch (from-data)", "ApplyVersionPatch failed, patching failed"}, {}},
      {"byte copy before start", Hex({0x02, 0x5D, 0x05}), "ABCD", "",
       {"format failure during applying patch (from-data)", "ApplyVersionPatch failed, patching failed"}, {}},
      // An insert of 13 one bits, padded with zeros to 2 bytes.
      {"13-bit body", Hex({0x04, 0xED, 0xFA, 0xFF}), "\x01", "\xFF\x1F", {}, {}},
      {"unknown algorithm 5", Hex({0x05, 0x00}), "A", "",
       {"ApplyVersionPatch failed, invalid diff algorithm, diff_algorithm=5"}, {}},
      {"unknown algorithm 0", Hex({0x00}), "A", "",
       {"ApplyVersionPatch failed, invalid diff algorithm, diff_algorithm=0"}, {}},
      {"empty patch", "", "A", "", {"ApplyVersionPatch failed, invalid diff algorithm, diff_algorithm=0"}, {}},
      {"sequence without body", Hex({0x02}), "ABC", "", {}, {"patching failed"}},
      {"empty source, byte sequence", Hex({0x02, 0xF6, 0x00}), "", "",
       {"Byte sequence should not be empty.", "ApplyVersionPatch failed, patching failed"}, {}},
      {"empty source, bit sequence", Hex({0x04, 0xFA}), "", "",
       {"Bit sequence should not be empty.", "ApplyVersionPatch failed, patching failed"}, {}},
      {"stream without triples", Hex({0x01}), "ABC", "",
       {"Shortest edit script, should be at least 3 DWORDs size.", "ApplyVersionPatch failed, patching failed"}, {}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a line logged by one case cannot satisfy or spoil the
    // checks of the next.
    tesk::test::LogCapture log;
    EXPECT_EQ(Apply(c.patch, c.source), c.target) << c.name;
    for (const auto& line : c.logged) {
      EXPECT_TRUE(log.Contains(line)) << c.name << ": " << line;
    }
    for (const auto& line : c.not_logged) {
      EXPECT_FALSE(log.Contains(line)) << c.name << ": " << line;
    }
  }
}

// The encoder of the tests must write the very bytes of the literal cases,
// so it cannot share a mistake with the decoder.
TEST(F8PatchAlgorithmTest, EncoderWritesTheLiteralBodies) {
  // A command holds the copy flag, the length, the delta and the insert data. The delta counts
  // from the start of the previous copy, not from its end: the first copy starts at 0, so delta 4
  // reaches E.
  EXPECT_EQ(F8PatchEncoder::Sequence(false, {{true, 4, 0, ""}, {false, 2, 0, "xy"}, {true, 4, 4, ""}}, 2),
            Hex({0x02, 0xF6, 0x00, 0xC4, 0xCB, 0x1B, 0x02}));
  // A triple holds insert, skip, copy and the insert data, applied in that order: copy ABCD,
  // insert xy, copy EFGH.
  EXPECT_EQ(F8PatchEncoder::Stream(false, {{0, 0, 4, ""}, {2, 0, 4, "xy"}}, 2),
            Hex({0x01, 0x32, 0x10, 0x44, 0xE0, 0xE5, 0x01}));
  // Inserts Z, skips A and copies BCD, which is how a stream replaces a unit.
  EXPECT_EQ(F8PatchEncoder::Stream(false, {{1, 1, 3, "Z"}}, 1), Hex({0x01, 0xA5, 0xD5, 0x02}));
  EXPECT_EQ(F8PatchEncoder::Sequence(true, {{true, 4, 4, ""}, {false, 4, 0, "\x05"}}, 0),
            Hex({0x04, 0xFA, 0x79, 0x5E, 0x01}));
  EXPECT_EQ(F8PatchEncoder::Stream(true, {{4, 4, 4, "\x05"}}, 2), Hex({0x03, 0x1D, 0x11, 0x05}));
  EXPECT_EQ(F8PatchEncoder::Sequence(false, {{true, 1, 3, ""}}, 2), Hex({0x02, 0x5D, 0x0C}));
  EXPECT_EQ(F8PatchEncoder::Sequence(false, {{true, 1, 4, ""}}, 2), Hex({0x02, 0x5D, 0x02}));
  EXPECT_EQ(F8PatchEncoder::Sequence(false, {{true, 1, -1, ""}}, 2), Hex({0x02, 0x5D, 0x05}));
  EXPECT_EQ(F8PatchEncoder::Sequence(true, {{false, 13, 0, "\xFF\xFF"}}, 2), Hex({0x04, 0xED, 0xFA, 0xFF}));
}

// The target is rounded up to whole bytes: 13 one bits fill FF and leave five bits in the second
// byte, 1F.
TEST(F8PatchAlgorithmTest, ThirteenBitsAnswerTwoBytes) {
  const auto patch = F8PatchEncoder::Sequence(true, {{false, 13, 0, "\xFF\xFF"}}, 2);
  EXPECT_EQ(Apply(patch, "\x01"), std::string("\xFF\x1F", 2));
}

// Each case breaks one rule against the 4-byte source ABCD. The byte copy of 2 from offset 3 would
// end at 5, and the bit copy of 9 from bit 24 would end at 33 of 32 bits. "byte length 0" starts
// with a valid insert, so it also shows that output made before the failure is not returned. The
// expected lines differ in the case of their first letter between the byte and bit forms.
TEST(F8PatchAlgorithmTest, SequenceFailures) {
  const struct {
    const char* name;
    bool bits;
    std::vector<F8PatchEncoder::Command> commands;
    std::string line;
  } cases[] = {
      {"byte copy before start", false, {{true, 1, -1, ""}}, "format failure during applying patch (from-data)"},
      {"byte copy past end", false, {{true, 2, 3, ""}}, "format failure during applying patch (from-data)"},
      {"bit copy past end", true, {{true, 9, 24, ""}}, "Format failure during applying patch (from-data)"},
      {"byte length 0", false, {{false, 1, 0, "q"}, {false, 0, 0, ""}}, "format failure during applying patch (rice)"},
      {"bit length 0", true, {{false, 0, 0, ""}}, "Format failure during applying patch (rice)"},
      {"byte insert past patch", false, {{false, 40, 0, "abc"}}, "format failure during applying patch (to-data)"},
  };
  for (const auto& c : cases) {
    tesk::test::LogCapture log;
    auto patch = F8PatchEncoder::Sequence(c.bits, c.commands, 2);
    if (std::string(c.name) == "byte insert past patch") {
      // Leaves four bytes in the patch, far fewer than the 40 the insert asks for.
      patch.resize(4);
    }
    EXPECT_EQ(Apply(patch, "ABCD"), "") << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.name;
    EXPECT_TRUE(log.Contains("ApplyVersionPatch failed, patching failed")) << c.name;
  }
}

TEST(F8PatchAlgorithmTest, StreamRunsPastTheirDataFail) {
  tesk::test::LogCapture log;
  // Copies 5 bytes of a 4-byte source; inserts more than the patch holds.
  EXPECT_EQ(Apply(F8PatchEncoder::Stream(false, {{0, 1, 4, ""}}, 2), "ABCD"), "");
  auto huge_insert = F8PatchEncoder::Stream(false, {{60000, 0, 0, ""}}, 4);
  // Cuts the patch to 8 bytes, so the 60000 inserted bytes it announces cannot be there.
  huge_insert.resize(8);
  EXPECT_EQ(Apply(huge_insert, "ABCD"), "");
  EXPECT_TRUE(log.Contains("Edit script runs past its data"));
}

// Random sources and edit scripts in all four forms, encoded by the test
// writer, decode to the edited target.
TEST(F8PatchAlgorithmTest, RandomEditScriptsRoundTrip) {
  // The fixed seed makes each run draw the same scripts, so the round number in a failure message
  // is enough to reproduce it.
  std::mt19937 random(23);
  auto bytes = [&random](std::size_t n) {
    std::string s(n, '\0');
    for (auto& ch : s) {
      ch = static_cast<char>(random() & 0xFF);
    }
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    // Odd rounds work on bits and even rounds on bytes. With the test of round % 4 below, rounds 0
    // to 3 are byte stream, bit stream, byte sequence and bit sequence, and the pattern then
    // repeats.
    const bool bits = round % 2 == 1;
    const unsigned unit = bits ? 1 : 8;
    // At least one byte long, so source_units is never 0 and can serve as a divisor below.
    const std::string source = bytes(1 + random() % 40);
    const std::uint64_t source_units = source.size() * 8 / unit;
    // Reads unit i as a byte value or as a single bit, lowest bit first: bit 9 is bit 1 of byte 1.
    // It does no bounds check, so i must lie inside data.
    auto unit_of = [&](const std::string& data, std::uint64_t i) -> int {
      if (!bits) {
        return static_cast<unsigned char>(data[i]);
      }
      return (static_cast<unsigned char>(data[i / 8]) >> (i % 8)) & 1;
    };
    std::vector<int> expected;  // units
    if (round % 4 < 2) {
      std::vector<F8PatchEncoder::Triple> triples;
      std::uint64_t at = 0;
      do {
        // At most 4 units are inserted, so 8 random bytes are enough data in both the byte and the
        // bit form.
        F8PatchEncoder::Triple t{static_cast<std::uint32_t>(random() % 5), 0, 0, bytes(8)};
        // The + 1 allows a skip right up to the end and keeps the divisor above 0 when nothing is
        // left. Since copy is drawn from what the skip leaves, at never passes source_units.
        t.skip = static_cast<std::uint32_t>(random() % (source_units - at + 1));
        t.copy = static_cast<std::uint32_t>(random() % (source_units - at - t.skip + 1));
        for (std::uint32_t i = 0; i < t.insert; ++i) {
          expected.push_back(unit_of(t.insert_data, i));
        }
        for (std::uint32_t i = 0; i < t.copy; ++i) {
          expected.push_back(unit_of(source, at + t.skip + i));
        }
        at += t.skip + t.copy;
        triples.push_back(t);
      } while (random() % 3 != 0);
      // The last argument varies from round to round, yet expected is computed without it: it may
      // change the encoding but not the target.
      const auto patch = F8PatchEncoder::Stream(bits, triples, random() % 6);
      std::string target = Apply(patch, source);
      std::vector<int> got;
      for (std::uint64_t i = 0; i < expected.size(); ++i) {
        got.push_back(unit_of(target, i));
      }
      // A script of nothing but zero inserts and copies has an empty target, which looks the same
      // as a failure, so it is not compared.
      if (!expected.empty()) {
        EXPECT_EQ(got, expected) << "stream round " << round;
        EXPECT_EQ(target.size(), (expected.size() * unit + 7) / 8) << "stream round " << round;
      }
    } else {
      std::vector<F8PatchEncoder::Command> commands;
      std::int64_t position = 0;
      do {
        if (random() % 2 == 0) {
          F8PatchEncoder::Command c{false, 1 + static_cast<std::uint32_t>(random() % 6), 0, bytes(8)};
          for (std::uint32_t i = 0; i < c.length; ++i) {
            expected.push_back(unit_of(c.data, i));
          }
          commands.push_back(c);
        } else {
          // A copy may start anywhere in the source, also before the previous one, so the deltas
          // cover negative values. With a length of at least 1, no sequence here has an empty
          // target.
          const std::int64_t start = static_cast<std::int64_t>(random() % source_units);
          const auto length = 1 + static_cast<std::uint32_t>(random() % (source_units - start));
          commands.push_back({true, length, start - position, ""});
          for (std::uint32_t i = 0; i < length; ++i) {
            expected.push_back(unit_of(source, static_cast<std::uint64_t>(start) + i));
          }
          // Keeps the start of the copy, not its end, because the next delta is measured from
          // there.
          position = start;
        }
      } while (random() % 4 != 0);
      const auto patch = F8PatchEncoder::Sequence(bits, commands, random() % 5);
      std::string target = Apply(patch, source);
      // Stops the test on a wrong size, since the loop below indexes target for each expected
      // unit.
      ASSERT_EQ(target.size(), (expected.size() * unit + 7) / 8) << "sequence round " << round;
      std::vector<int> got;
      for (std::uint64_t i = 0; i < expected.size(); ++i) {
        got.push_back(unit_of(target, i));
      }
      EXPECT_EQ(got, expected) << "sequence round " << round;
    }
  }
}

}  // namespace
}  // namespace quellan::decoder
