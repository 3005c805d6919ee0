#pragma once

#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/FetchOptions.h"

namespace tesk::quellan::datastore {

/// The printers of an operation's log line: the operation's name, "(", its
/// arguments by PrintLogArguments, ") " and the line's text. Each argument
/// prints by the PrintLogArgument overload of its type; the types of the
/// data store declare theirs beside them, where argument-dependent lookup
/// finds them. Printers write straight into the stream and only run once the
/// caller has asked Log::IsEnabled.

/// A text prints unchanged.
void PrintLogArgument(std::ostream& stream, const std::string& text);
void PrintLogArgument(std::ostream& stream, const char* text);

/// Any other pointer (as a rule the logging instance) prints as the stream
/// writes an address.
template <typename T>
void PrintLogArgument(std::ostream& stream, const T* pointer) {
  stream << static_cast<const void*>(pointer);
}

/// Numbers print in decimal, signed ones with their sign.
template <typename T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
void PrintLogArgument(std::ostream& stream, T number) {
  if constexpr (std::is_signed_v<T>) {
    stream << static_cast<std::int64_t>(number);
  } else {
    stream << static_cast<std::uint64_t>(number);
  }
}

/// A fetch option prints as its number.
void PrintLogArgument(std::ostream& stream, client::FetchOptions fetch_option);

/// An error prints by its name.
void PrintLogArgument(std::ostream& stream, Error error);

/// "[", the handles joined by ", ", "]"; "[]" when empty.
void PrintLogArgument(std::ostream& stream, const std::vector<CatalogHandle>& handles);

/// Writes the arguments, each by its printer, joined by ", ".
template <typename... Args>
std::ostream& PrintLogArguments(std::ostream& stream, const Args&... args) {
  bool first = true;
  [[maybe_unused]] const auto print_one = [&stream, &first](const auto& argument) {
    if (!first) {
      stream << ", ";
    }
    first = false;
    PrintLogArgument(stream, argument);
  };
  (print_one(args), ...);
  return stream;
}

/// The texts joined by ", ", without brackets; empty for no text.
std::string JoinForLog(const std::vector<std::string>& texts);
/// The numbers in decimal joined by ", ", without brackets; empty for none.
std::string JoinForLog(const std::vector<std::uint64_t>& numbers);

/// "[", the texts joined by ", ", "]"; "[]" when empty.
std::ostream& operator<<(std::ostream& stream, const std::vector<std::string>& texts);

}  // namespace tesk::quellan::datastore
