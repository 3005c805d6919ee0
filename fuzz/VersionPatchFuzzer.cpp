// ApplyVersionPatch over arbitrary bytes: the first input byte says where the
// patch ends and the source begins.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mapsdk/bundles/patch/F8PatchAlgorithm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t split = data[0] < size - 1 ? data[0] : size - 1;
  const std::string patch(reinterpret_cast<const char*>(data + 1), split);
  const std::uint8_t* source = data + 1 + split;
  quellan::decoder::F8PatchAlgorithm().ApplyVersionPatch(patch, source, size - 1 - split);
  return 0;
}
