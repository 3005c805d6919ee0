/*
 * Builds one log line of the shape "operation(arg, arg) text, name=value" out of appended pieces.
 * The constructor opens the parenthesis, Arg fills the list, Text or the first Field closes it,
 * and Str or CStr hands the line out, closing it if nothing has yet. Arg has to come before Text
 * and Field, since nothing reopens the list. The characters sit in an inline buffer until they
 * outgrow it and on the heap from then on; spilled_ says which of the two holds the line.
 */
#include "platform/cache/optimized/StorageLogLine.h"

#include <cstring>
#include <utility>

namespace tesk::cache {

StorageLogLine::StorageLogLine(std::string_view operation) {
  Append(operation);
  Append("(");
}

void StorageLogLine::Spill(std::string_view text) {
  // Append keeps one inline byte free for the terminator of CStr; past
  // that the line lives on the heap.
  if (!spilled_) {
    // Reserving twice the present need first lets the copy and the append below share a single
    // allocation.
    heap_.reserve(2 * (size_ + text.size()));
    heap_.assign(inline_, size_);
    spilled_ = true;
  }
  heap_ += text;
}

StorageLogLine& StorageLogLine::Arg(std::string_view text) {
  if (!first_argument_) {
    Append(", ");
  }
  first_argument_ = false;
  // An empty argument becomes a pair of quotes, so Op with one empty argument reads Op("") and not
  // Op().
  Append(text.empty() ? std::string_view("\"\"") : text);
  return *this;
}

StorageLogLine& StorageLogLine::Arg(const void* object) {
  char text[kAddressDigits];
  WriteAddress(object, text);
  return Arg(std::string_view(text, kAddressDigits));
}

StorageLogLine& StorageLogLine::Arg(std::uint64_t number) {
  return Arg(std::string_view(std::to_string(number)));
}

StorageLogLine& StorageLogLine::Text(std::string_view text) {
  Append(") ");
  Append(text);
  closed_ = true;
  return *this;
}

StorageLogLine& StorageLogLine::Field(std::string_view name, std::string_view value) {
  if (!closed_) {
    Text({});
  }
  Append(", ");
  Append(name);
  Append("=");
  Append(value);
  return *this;
}

StorageLogLine& StorageLogLine::Field(std::string_view name, bool value) {
  return Field(name, value ? std::string_view("true") : std::string_view("false"));
}

StorageLogLine& StorageLogLine::Field(std::string_view name, const CacheError& status) {
  return Field(name, std::string_view(CacheErrorToString(status)));
}

std::string StorageLogLine::Str() const& {
  // The line may be const here, so the closing ") " goes on the copy and closed_ stays as it was.
  std::string line(View());
  if (!closed_) {
    line += ") ";
  }
  return line;
}

std::string StorageLogLine::Str() && {
  if (!closed_) {
    Text({});
  }
  if (spilled_) {
    // Moving saves a copy but leaves the text of this object unspecified, so the line is spent
    // after this call.
    return std::move(heap_);
  }
  return std::string(View());
}

// The pointer leads into the object, so it must not outlive the line or be kept across a later
// append.
const char* StorageLogLine::CStr() {
  if (!closed_) {
    Text({});
  }
  if (spilled_) {
    return heap_.c_str();
  }
  // The terminator is not counted in size_, so Str does not return it and a later append writes
  // over it.
  inline_[size_] = '\0';
  return inline_;
}

std::string StorageLogLine::Address(const void* object) {
  char text[kAddressDigits];
  WriteAddress(object, text);
  return std::string(text, kAddressDigits);
}

namespace {

// The two digits of each byte value, so that an address takes eight steps.
struct ByteDigits {
  char pairs[256][2];
};

constexpr ByteDigits MakeByteDigits() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  ByteDigits digits{};
  for (int byte = 0; byte < 256; ++byte) {
    digits.pairs[byte][0] = kDigits[byte >> 4];
    digits.pairs[byte][1] = kDigits[byte & 0xF];
  }
  return digits;
}

constexpr ByteDigits kByteDigits = MakeByteDigits();

}  // namespace

void StorageLogLine::WriteAddress(const void* object, char* out) {
  auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  static_assert(kAddressDigits == 16, "eight bytes of two digits");
  // The lowest byte comes off first, so the text fills from its end: 0xAB12 writes "12" at offset
  // 14, "AB" at 12, and "00" in the six pairs before.
  for (std::size_t i = kAddressDigits; i > 0; i -= 2) {
    std::memcpy(out + i - 2, kByteDigits.pairs[address & 0xFF], 2);
    address >>= 8;
  }
}

}  // namespace tesk::cache
