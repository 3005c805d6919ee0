#pragma once

#include <string_view>

namespace mervane::internal {

/// Writes one diagnostic line of the packed-column runtime to the standard
/// error stream and flushes it.
void WriteDiagnosticLine(std::string_view line);

}  // namespace mervane::internal
