/*
 * Draws bytes from the kernel's random source and spells them as lowercase hex, two digits a byte.
 */
#include "tools/localplatform/RandomHex.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tesk::localplatform {

std::string RandomHex(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  std::size_t filled = 0;
  while (filled < byte_count) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from `filled` until the buffer is full.
    const ssize_t count = ::getrandom(bytes.data() + filled, byte_count - filled, 0);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(count);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(byte_count * 2);
  for (const unsigned char byte : bytes) {
    // The high half comes first: 0xa7 becomes "a7".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace tesk::localplatform
