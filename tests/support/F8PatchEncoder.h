#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesk::test {

/// Writes bits least significant first into bytes, as the version-patch
/// bit streams read them.
class F8BitWriter {
 public:
  void Bits(std::uint64_t value, unsigned count);
  void EliasGamma(std::uint32_t value);  // value >= 1
  void Rice(std::uint32_t value, unsigned k);
  void SignedRice(std::int64_t value, unsigned k);
  void Se(std::uint32_t value, unsigned w);
  /// Appends the first `bits` bits of `data` (bit order as above).
  void Run(const std::string& data, std::uint64_t bits);
  std::string Bytes() const { return bytes_; }
  std::uint64_t BitCount() const { return bits_; }

 private:
  std::string bytes_;
  std::uint64_t bits_ = 0;
};

/// Builds whole version patches: the diff byte, then the body.
class F8PatchEncoder {
 public:
  /// One (insert, skip, copy) triple with the inserted run, in units.
  struct Triple {
    std::uint32_t insert;
    std::uint32_t skip;
    std::uint32_t copy;
    std::string insert_data;  // insert units, bit runs taken from the front
  };
  /// An insert (data set) or a copy (delta and length) command, in units.
  struct Command {
    bool copy;
    std::uint32_t length;
    std::int64_t delta;
    std::string data;
  };

  /// Algorithm 1 (bytes) or 3 (bits): n, w + 1, 3n se values, insert runs.
  static std::string Stream(bool bits, const std::vector<Triple>& triples, unsigned w);
  /// Algorithm 2 (bytes) or 4 (bits): m, k + 1, commands.
  static std::string Sequence(bool bits, const std::vector<Command>& commands, unsigned k);
};

}  // namespace tesk::test
