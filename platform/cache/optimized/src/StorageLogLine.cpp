#include "platform/cache/optimized/StorageLogLine.h"

#include <utility>


namespace tesk::cache {

StorageLogLine::StorageLogLine(std::string_view operation) {
  // Room for the common line: operation, an address, a key and a short text.
  line_.reserve(operation.size() + 96);
  line_ += operation;
  line_ += '(';
}

StorageLogLine& StorageLogLine::Arg(std::string_view text) {
  if (!first_argument_) {
    line_ += ", ";
  }
  first_argument_ = false;
  if (text.empty()) {
    line_ += "\"\"";
  } else {
    line_ += text;
  }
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
  line_ += ") ";
  line_ += text;
  closed_ = true;
  return *this;
}

StorageLogLine& StorageLogLine::Field(std::string_view name, std::string_view value) {
  if (!closed_) {
    Text({});
  }
  line_ += ", ";
  line_ += name;
  line_ += '=';
  line_ += value;
  return *this;
}

StorageLogLine& StorageLogLine::Field(std::string_view name, bool value) {
  return Field(name, value ? std::string_view("true") : std::string_view("false"));
}

StorageLogLine& StorageLogLine::Field(std::string_view name, const CacheError& status) {
  return Field(name, std::string_view(CacheErrorToString(status)));
}

std::string StorageLogLine::Str() const& {
  return closed_ ? line_ : line_ + ") ";
}

std::string StorageLogLine::Str() && {
  if (!closed_) {
    line_ += ") ";
    closed_ = true;
  }
  return std::move(line_);
}

std::string StorageLogLine::Address(const void* object) {
  char text[kAddressDigits];
  WriteAddress(object, text);
  return std::string(text, kAddressDigits);
}

void StorageLogLine::WriteAddress(const void* object, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  for (std::size_t i = kAddressDigits; i-- > 0;) {
    out[i] = kDigits[address & 0xF];
    address >>= 4;
  }
}

}  // namespace tesk::cache
