#pragma once

#include <cstddef>
#include <string_view>

namespace tesk::localplatform {

/// True when both texts are equal. The time taken depends on their lengths
/// only, never on where they first differ, so a caller comparing a secret
/// value (a signature, a token) leaks no prefix of it. Lengths are not
/// secret here: tokens and signatures have fixed lengths.
inline bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(a[i]) ^
                                                          static_cast<unsigned char>(b[i])));
  }
  // Read through a volatile, so the loop above cannot be cut short.
  volatile unsigned char result = difference;
  return result == 0;
}

}  // namespace tesk::localplatform
