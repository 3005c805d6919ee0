// Decodes arbitrary bytes as a top level of the fuzz schema, walking every
// column: mapping, all values, child levels and Finish.
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "fuzz/PackedFuzzSchema.h"
#include "mapsdk/packed/AggregatedMessageReader.h"
#include "tests/support/PackedLevelWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // The runtime's diagnostics go to standard error; thousands of inputs
    // need not print them.
    std::cerr.setstate(std::ios::badbit);
    return true;
  }();
  (void)quiet;
  if (size > static_cast<size_t>(INT32_MAX)) {
    return 0;
  }
  mervane::internal::AggregatedMessageReader reader(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                                    tesk::fuzz::PackedFuzzSchema::Get().Top());
  tesk::test::PackedLevelWalker walker;
  walker.Walk(&reader);
  return 0;
}
