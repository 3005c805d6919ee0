#pragma once

#include <string>
#include <string_view>

namespace tesk::cache {

/// The key forms that the caches keep for themselves.
class ReservedKeys {
 public:
  /// A record with a lifetime has a companion record under its key plus this
  /// suffix, holding the absolute expiry.
  static constexpr std::string_view kExpirySuffix = "::expiry";
  /// Records under this prefix belong to the storages themselves and stay out
  /// of eviction.
  static constexpr std::string_view kInternalPrefix = "internal::";
  /// The default cache's serialised protected-key list.
  static constexpr std::string_view kProtectedDataKey = "internal::protected::protected_data";
  /// The optimized cache's stored eviction order.
  static constexpr std::string_view kLruListKey = "internal::protected::lru_list";

  /// The key of the expiry record of `key`.
  static std::string ExpiryKey(std::string_view key) {
    std::string result(key);
    result += kExpirySuffix;
    return result;
  }

  /// Ends with the expiry suffix; the record it belongs to is the key
  /// without the suffix.
  static bool IsExpiryKey(std::string_view key) { return key.ends_with(kExpirySuffix); }

  /// Begins with "internal::".
  static bool IsInternalKey(std::string_view key) { return key.starts_with(kInternalPrefix); }
};

}  // namespace tesk::cache
