/*
 * Picks the by-counts or the one-to-one mapping and lets it read itself from the stream; *out is
 * set even when that read fails, so go by the result.
 */
#include "mapsdk/packed/ParentMapping.h"

#include "mapsdk/packed/ParentMappingByCounts.h"
#include "mapsdk/packed/ParentMappingOneToOne.h"

namespace mervane::internal {

bool ParentMapping::Create(int32_t num_parents, bool by_counts, google::protobuf::io::CodedInputStream* stream,
                           std::unique_ptr<ParentMapping>* out) {
  if (by_counts) {
    *out = std::make_unique<ParentMappingByCounts>(num_parents);
  } else {
    *out = std::make_unique<ParentMappingOneToOne>(num_parents);
  }
  return (*out)->Read(stream);
}

}  // namespace mervane::internal
