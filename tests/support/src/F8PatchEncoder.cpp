/*
 * Encodes patches bit by bit, filling each byte from its lowest bit. Stream writes all the triples
 * first and then all their insert data, while Sequence puts each insert's data directly after its
 * command. Both begin with a format byte and two Elias gamma numbers, the item count and the code
 * parameter plus one.
 */
#include "tests/support/F8PatchEncoder.h"

namespace tesk::test {

void F8BitWriter::Bits(std::uint64_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (bits_ % 8 == 0) {
      bytes_.push_back('\0');
    }
    if (((value >> i) & 1U) != 0) {
      bytes_.back() = static_cast<char>(static_cast<unsigned char>(bytes_.back()) | (1U << (bits_ % 8)));
    }
    ++bits_;
  }
}

// Writes n zeros, a one, then the n bits below the leading one, where n is the index of the
// highest set bit. For 5 that is 0 0 1, then 1 0. Zero would come out like 1, which is why callers
// add one to a parameter that may be 0.
void F8BitWriter::EliasGamma(std::uint32_t value) {
  unsigned n = 0;
  while ((value >> (n + 1)) != 0) {
    ++n;
  }
  Bits(0, n);
  Bits(1, 1);
  Bits(value, n);  // the leading one is implied
}

// The quotient is in unary, the remainder in k bits: 9 with k = 2 gives 1 1 0, then the two bits
// of 1.
void F8BitWriter::Rice(std::uint32_t value, unsigned k) {
  for (std::uint32_t q = value >> k; q > 0; --q) {
    Bits(1, 1);
  }
  Bits(0, 1);
  Bits(value, k);
}

void F8BitWriter::SignedRice(std::int64_t value, unsigned k) {
  Bits(value < 0 ? 1 : 0, 1);
  Rice(static_cast<std::uint32_t>(value < 0 ? -value : value), k);
}

void F8BitWriter::Se(std::uint32_t value, unsigned w) {
  if (value < (1ULL << w)) {
    Bits(0, 1);
    Bits(value, w);
    return;
  }
  unsigned width = 0;
  while (width < 32 && (static_cast<std::uint64_t>(value) >> width) != 0) {
    ++width;
  }
  // The number of ones tells how far the width exceeds w. With w = 2, 7 is three bits wide: a one,
  // a zero, then its two lower bits.
  for (unsigned i = w; i < width; ++i) {
    Bits(1, 1);
  }
  Bits(0, 1);
  Bits(value, width - 1);  // below the leading one
}

void F8BitWriter::Run(const std::string& data, std::uint64_t bits) {
  for (std::uint64_t i = 0; i < bits; ++i) {
    // Past the data, the run goes on with zero bits.
    const auto byte = i / 8 < data.size() ? static_cast<unsigned char>(data[i / 8]) : 0U;
    Bits((byte >> (i % 8)) & 1U, 1);
  }
}

std::string F8PatchEncoder::Stream(bool bits, const std::vector<Triple>& triples, unsigned w) {
  // Lengths count bits or bytes depending on the format; this converts them to bits.
  const unsigned unit = bits ? 1 : 8;
  F8BitWriter out;
  out.Bits(bits ? 3 : 1, 8);
  out.EliasGamma(static_cast<std::uint32_t>(triples.size()));
  out.EliasGamma(w + 1);
  for (const auto& t : triples) {
    out.Se(t.insert, w);
    out.Se(t.skip, w);
    out.Se(t.copy, w);
  }
  for (const auto& t : triples) {
    out.Run(t.insert_data, static_cast<std::uint64_t>(t.insert) * unit);
  }
  return out.Bytes();
}

std::string F8PatchEncoder::Sequence(bool bits, const std::vector<Command>& commands, unsigned k) {
  const unsigned unit = bits ? 1 : 8;
  F8BitWriter out;
  out.Bits(bits ? 4 : 2, 8);
  out.EliasGamma(static_cast<std::uint32_t>(commands.size()));
  out.EliasGamma(k + 1);
  for (const auto& c : commands) {
    out.Bits(c.copy ? 1 : 0, 1);
    out.Rice(c.length, k);
    if (c.copy) {
      out.SignedRice(c.delta, k);
    } else {
      out.Run(c.data, static_cast<std::uint64_t>(c.length) * unit);
    }
  }
  return out.Bytes();
}

}  // namespace tesk::test
