// Formats arbitrary bytes as a time-domain string: any text must give an
// answer, without a crash, an exception or a stack that grows with the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/loader/TimeDomainText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string readable = sorv::maps::ulvo::FormatTimeDomain(text);
  // Every output character comes from a term of the input or from the
  // fixed words around it, so the text stays within a bounded factor.
  if (readable.size() > 64 * size + 64) {
    __builtin_trap();
  }
  return 0;
}
