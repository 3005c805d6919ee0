/*
 * Turns %XX escapes back into bytes and copies other characters as they are, '+' included; one bad
 * escape refuses the whole text.
 */
#include "tools/localplatform/PercentDecode.h"

namespace tesk::localplatform {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // An escape needs three characters counted from the '%', so "%4" at the end is refused.
    if (text.size() - i < 3) {
      return std::nullopt;
    }
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

}  // namespace tesk::localplatform
