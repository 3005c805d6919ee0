#include "mapsdk/packed/Diagnostics.h"

#include <iostream>

namespace mervane::internal {

void WriteDiagnosticLine(std::string_view line) {
  std::cerr << line << std::endl;
}

}  // namespace mervane::internal
