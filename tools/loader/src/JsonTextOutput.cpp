#include "tools/loader/JsonTextOutput.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace sorv::maps::ulvo {
namespace {

// The first room handed out; later the text doubles.
constexpr std::size_t kFirstRoom = 1024;

}  // namespace

bool JsonTextOutput::Next(void** data, int* size) {
  if (failure_) {
    return false;
  }
  const std::size_t used = text_.size();
  const std::size_t room = std::min<std::size_t>(std::max(used, kFirstRoom),
                                                 static_cast<std::size_t>(std::numeric_limits<int>::max()));
  try {
    text_.resize(used + room);
  } catch (...) {
    // Taking the exception allocates nothing: it is counted, not copied.
    failure_ = std::current_exception();
    return false;
  }
  *data = text_.data() + used;
  *size = static_cast<int>(room);
  return true;
}

void JsonTextOutput::BackUp(int count) {
  // Shrinking keeps the capacity: it never allocates.
  const std::size_t unused = std::min(text_.size(), static_cast<std::size_t>(std::max(count, 0)));
  text_.resize(text_.size() - unused);
}

std::int64_t JsonTextOutput::ByteCount() const { return static_cast<std::int64_t>(text_.size()); }

}  // namespace sorv::maps::ulvo
