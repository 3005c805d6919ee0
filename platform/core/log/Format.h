#pragma once

#include <cstdarg>
#include <string>

namespace tesk::logging {

/// printf-style formatting into a new string. A null format gives "".
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

}  // namespace tesk::logging
