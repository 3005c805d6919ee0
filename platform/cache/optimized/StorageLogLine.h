#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cache/CacheError.h"

namespace tesk::cache {

/// Builds the one shape of the optimized storages' log lines: the
/// operation, "(", the arguments joined by ", ", ") ", a text, and for each
/// field ", ", its name, "=" and its value. An object is written as its
/// address (16 upper-case hexadecimal digits, no prefix), an empty text as
/// two double quotes, a flag as true or false, a status as its
/// CacheErrorToString text. Build a line only after Log::IsEnabled. A line
/// of up to kInlineSize - 1 characters is built inside the builder, off the
/// heap; a longer one moves to a string.
///
///   StorageLogLine("Put").Arg(this).Arg(key).Text("Success").Field("size", n).Str()
class StorageLogLine {
 public:
  explicit StorageLogLine(std::string_view operation);

  StorageLogLine& Arg(std::string_view text);
  StorageLogLine& Arg(const char* text) { return Arg(std::string_view(text)); }
  StorageLogLine& Arg(const std::string& text) { return Arg(std::string_view(text)); }
  StorageLogLine& Arg(const void* object);
  StorageLogLine& Arg(std::uint64_t number);
  /// Closes the arguments.
  StorageLogLine& Text(std::string_view text);
  StorageLogLine& Field(std::string_view name, std::string_view value);
  StorageLogLine& Field(std::string_view name, const char* value) { return Field(name, std::string_view(value)); }
  StorageLogLine& Field(std::string_view name, bool value);
  StorageLogLine& Field(std::string_view name, const CacheError& status);

  /// The line; arguments still open are closed with an empty text.
  std::string Str() const&;
  /// The line, taken from a finished builder without a copy.
  std::string Str() &&;
  /// The line, closed as Str() closes it; it lives as long as the builder
  /// and until its next change.
  const char* CStr();

  /// An object's address as the storage lines print it.
  static std::string Address(const void* object);

 private:
  static constexpr std::size_t kAddressDigits = 16;
  // Writes the kAddressDigits digits of an address to `out` (no terminator).
  static void WriteAddress(const void* object, char* out);

  static constexpr std::size_t kInlineSize = 224;

  // Most lines stay inline: that case is written here, where the callers
  // see it, and only a line that outgrows the builder calls Spill.
  void Append(std::string_view text) {
    if (!spilled_ && size_ + text.size() < kInlineSize) {
      if (!text.empty()) {  // an empty view may have no data to copy from
        std::memcpy(inline_ + size_, text.data(), text.size());
        size_ += text.size();
      }
      return;
    }
    Spill(text);
  }
  void Spill(std::string_view text);
  std::string_view View() const { return spilled_ ? std::string_view(heap_) : std::string_view(inline_, size_); }

  char inline_[kInlineSize];
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string heap_;
  bool first_argument_ = true;
  bool closed_ = false;
};

}  // namespace tesk::cache
