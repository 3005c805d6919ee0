#pragma once

#include <string_view>

namespace mervane::internal {

/// Writes one diagnostic line of the packed-column runtime to the standard
/// error stream and flushes it.
void WriteDiagnosticLine(std::string_view line);

/// Written when an allocation fails during a decode, which then fails.
inline constexpr std::string_view kOutOfMemoryLine = "ERROR: Out of memory while decoding a packed message.";

}  // namespace mervane::internal
