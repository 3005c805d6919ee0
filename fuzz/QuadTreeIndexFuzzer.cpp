// Quad-tree indexes come from the query service as JSON and from the cache as
// bytes that anyone may have changed. Both must give an index whose lookups
// stay within its buffer; an index built from an answer, read back from its
// own bytes, must list the same entries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dataservice/read/QuadTreeIndex.h"

namespace {

using tesk::dataservice::read::IndexData;
using tesk::dataservice::read::QuadTreeIndex;
using tesk::geo::TileKey;

void Probe(const QuadTreeIndex& index, std::uint64_t seed) {
  const auto entries = index.GetIndexData(QuadTreeIndex::kAll);
  for (const auto& entry : entries) {
    index.Find(entry.tile_key, false);
    index.FindNearestParent(entry.tile_key);
  }
  const TileKey tile = TileKey::FromQuadKey64(seed);
  index.Find(tile, true);
  index.Find(tile, false);
  index.FindNearestParent(tile);
  index.GetIndexData(QuadTreeIndex::kDataHandle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < size && i < 8; ++i) {
    seed = (seed << 8) | data[i];
  }

  // As cached bytes.
  Probe(QuadTreeIndex(std::make_shared<std::vector<std::uint8_t>>(data, data + size)), seed);

  // As an answer of the service, below a root chosen from the input.
  const TileKey root = TileKey::FromQuadKey64(seed & 0xFFFFF).IsValid() ? TileKey::FromQuadKey64(seed & 0xFFFFF)
                                                                         : TileKey(0, 0, 0);
  std::istringstream json(std::string(reinterpret_cast<const char*>(data), size));
  const QuadTreeIndex built(root, 4, json);
  Probe(built, seed);
  if (!built.IsNull()) {
    const QuadTreeIndex reloaded(built.GetRawData());
    const auto before = built.GetIndexData(QuadTreeIndex::kAll);
    const auto after = reloaded.GetIndexData(QuadTreeIndex::kAll);
    if (before.size() != after.size()) {
      __builtin_trap();
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i].tile_key != after[i].tile_key || before[i].data_handle != after[i].data_handle) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
