#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tesk::cache {

/// The value of an expiry record: the absolute expiry time in seconds since
/// 1970-01-01 UTC as signed decimal text. Stored records come back from
/// disk, so the text is read leniently and never trusted to be in range;
/// the time arithmetic saturates instead of overflowing.
class ExpiryRecord {
 public:
  static constexpr std::int64_t kNoExpiry = std::numeric_limits<std::int64_t>::max();

  /// The decimal text, without leading zeros or a plus sign.
  static std::string Format(std::int64_t absolute);

  /// Reads the text as strtoll does, without its failure modes: leading
  /// white space, an optional sign, then digits up to the first other
  /// character. Nothing when no digit follows or the number lies outside
  /// the signed 64-bit range; callers then treat the record as missing.
  static std::optional<std::int64_t> Parse(std::string_view text);

  /// The absolute time of a time to live counted from `now`, clamped so
  /// that a record with an expiry never reads as kNoExpiry.
  static std::int64_t Absolute(std::int64_t now, std::int64_t time_to_live);

  /// Seconds from `now` until `absolute`; kNoExpiry for kNoExpiry, and
  /// clamped to the signed 64-bit range otherwise.
  static std::int64_t TimeLeft(std::int64_t absolute, std::int64_t now);
};

}  // namespace tesk::cache
