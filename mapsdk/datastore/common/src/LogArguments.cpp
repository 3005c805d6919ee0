/*
 * Turns strings, fetch options, errors and lists into log text, written to a stream or returned as
 * a string. The list printers put square brackets around what JoinForLog returns, and both
 * JoinForLog overloads defined here share one template.
 */
#include "mapsdk/datastore/common/LogArguments.h"

#include <sstream>

namespace tesk::quellan::datastore {
namespace {

template <typename T>
std::string JoinWithCommas(const std::vector<T>& items) {
  std::ostringstream text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so 7 and 9 give "7, 9" and an empty list
    // gives an empty string.
    if (i != 0) {
      text << ", ";
    }
    text << items[i];
  }
  return text.str();
}

}  // namespace

void PrintLogArgument(std::ostream& stream, const std::string& text) { stream << text; }

// Null prints as nothing, since streaming a null char pointer is undefined behaviour.
void PrintLogArgument(std::ostream& stream, const char* text) { stream << (text == nullptr ? "" : text); }

void PrintLogArgument(std::ostream& stream, client::FetchOptions fetch_option) {
  stream << static_cast<std::int32_t>(fetch_option);
}

void PrintLogArgument(std::ostream& stream, Error error) { stream << error; }

void PrintLogArgument(std::ostream& stream, const std::vector<CatalogHandle>& handles) {
  stream << '[' << JoinForLog(handles) << ']';
}

std::string JoinForLog(const std::vector<std::string>& texts) { return JoinWithCommas(texts); }

std::string JoinForLog(const std::vector<std::uint64_t>& numbers) { return JoinWithCommas(numbers); }

std::ostream& operator<<(std::ostream& stream, const std::vector<std::string>& texts) {
  return stream << '[' << JoinForLog(texts) << ']';
}

}  // namespace tesk::quellan::datastore
