// Expiry records come back from disk as text. The reader must stay within
// the bytes, and wherever it answers a number, that number is the one the C
// library reads from the same text.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cache/ExpiryRecord.h"

namespace {

using tesk::cache::ExpiryRecord;

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int64_t> parsed = ExpiryRecord::Parse(input);

  // strtoll needs a terminated string; it stops at the first zero byte too.
  const std::string text(input.substr(0, input.find('\0')));
  errno = 0;
  char* end = nullptr;
  const long long expected = std::strtoll(text.c_str(), &end, 10);
  const bool read_digits = end != text.c_str();
  if (parsed) {
    Check(read_digits && errno == 0 && *parsed == expected);
    Check(ExpiryRecord::Parse(ExpiryRecord::Format(*parsed)) == parsed);
  } else {
    Check(!read_digits || errno == ERANGE);
  }

  const std::int64_t now = 1'700'000'000;
  if (parsed) {
    ExpiryRecord::TimeLeft(*parsed, now);
    ExpiryRecord::Absolute(now, *parsed);
  }
  return 0;
}
