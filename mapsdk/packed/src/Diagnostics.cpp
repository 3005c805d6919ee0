#include "mapsdk/packed/Diagnostics.h"

#include "mapsdk/packed/DecodeOutOfMemory.h"

#include <iostream>

namespace mervane {
namespace {
thread_local std::uint64_t t_decodes_out_of_memory = 0;
}  // namespace

std::uint64_t DecodesOutOfMemoryOnThisThread() noexcept { return t_decodes_out_of_memory; }

namespace internal {

void WriteDiagnosticLine(std::string_view line) {
  std::cerr << line << std::endl;
}

void NoteDecodeOutOfMemory() {
  ++t_decodes_out_of_memory;
  WriteDiagnosticLine(kOutOfMemoryLine);
}

}  // namespace internal
}  // namespace mervane
