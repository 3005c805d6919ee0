/*
 * Adds up pairs of byte counts, starting from zero: `+=` does the arithmetic in place and `+`
 * reuses it.
 */
#pragma once

#include <cstdint>

namespace tesk::client {

/// Bytes sent and received by one call, summed over its attempts.
class NetworkStatistics {
 public:
  NetworkStatistics() = default;
  NetworkStatistics(std::uint64_t bytes_uploaded, std::uint64_t bytes_downloaded)
      : bytes_uploaded_(bytes_uploaded), bytes_downloaded_(bytes_downloaded) {}

  std::uint64_t GetBytesUploaded() const { return bytes_uploaded_; }
  std::uint64_t GetBytesDownloaded() const { return bytes_downloaded_; }

  NetworkStatistics& operator+=(const NetworkStatistics& other) {
    // The sums are unsigned, so a total past 2^64 - 1 wraps around without an error.
    bytes_uploaded_ += other.bytes_uploaded_;
    bytes_downloaded_ += other.bytes_downloaded_;
    return *this;
  }
  // `a` is taken by value, so neither operand changes: {10, 200} + {5, 50} gives {15, 250}.
  friend NetworkStatistics operator+(NetworkStatistics a, const NetworkStatistics& b) { return a += b; }

 private:
  std::uint64_t bytes_uploaded_ = 0;
  std::uint64_t bytes_downloaded_ = 0;
};

}  // namespace tesk::client
