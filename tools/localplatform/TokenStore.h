#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::localplatform {

/// The bearer tokens the service issued: 32 bytes from getrandom, written as
/// 64 lower-case hexadecimal digits, kept in memory with their expiry.
/// Tokens are compared in constant time. Thread-safe.
class TokenStore {
 public:
  /// Tokens kept at most; issuing more drops the oldest.
  static constexpr std::size_t kMaxTokens = 4096;

  /// A new token valid for `lifetime_seconds` after `now` (seconds since 1970).
  /// Throws std::system_error when the system has no randomness to give.
  std::string Issue(std::int64_t now, std::int64_t lifetime_seconds);

  /// True when `token` was issued and has not expired at `now`.
  bool IsValid(std::string_view token, std::int64_t now) const;

 private:
  struct Entry {
    std::string token;
    std::int64_t expires_at = 0;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> tokens_;
};

}  // namespace tesk::localplatform
