#include "mapsdk/bundles/patch/BundleChecksum.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/utils/Crc32c.h"
#include "platform/core/utils/Md5.h"

namespace quellan::decoder {

BundleChecksum BundleChecksum::Check(const std::vector<std::uint8_t>& bytes,
                                     const tesk::dataservice::read::model::Partition& metadata) {
  BundleChecksum result;
  const auto& crc = metadata.GetCrc();
  if (crc && !crc->empty()) {
    const std::uint32_t computed = tesk::utils::Crc32cExtend(0, bytes.data(), bytes.size());
    const auto expected = static_cast<std::uint32_t>(std::strtoull(crc->c_str(), nullptr, 16));
    if (expected == computed) {
      result.verdict = Verdict::kMatch;
      return result;
    }
    char computed_text[16];
    std::snprintf(computed_text, sizeof(computed_text), "%x", computed);
    result.verdict = Verdict::kMismatch;
    result.detail = "crc mismatch, metadata_crc=" + *crc + ", computed_crc=" + computed_text;
    return result;
  }
  const auto& checksum = metadata.GetChecksum();
  if (checksum && !checksum->empty()) {
    const std::string computed = tesk::utils::Md5Hex(bytes.data(), bytes.size());
    if (*checksum == computed) {
      result.verdict = Verdict::kMatch;
      return result;
    }
    result.verdict = Verdict::kMismatch;
    result.detail = "checksum mismatch, metadata_md5=" + *checksum + ", computed checksum=" + computed;
  }
  return result;
}

}  // namespace quellan::decoder
