#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataservice/read/model/Partition.h"

namespace quellan::decoder {

/// How a bundle's bytes compare with its partition metadata: the CRC-32C
/// when the metadata gives a `crc`, else the MD5 when it gives a `checksum`.
/// A patched bundle and a bundle downloaded whole are judged by this one rule.
struct BundleChecksum {
  enum class Verdict { kMatch, kMismatch, kNoValue };

  Verdict verdict = Verdict::kNoValue;
  /// On a mismatch: "crc mismatch, metadata_crc=.., computed_crc=.." or
  /// "checksum mismatch, metadata_md5=.., computed checksum=..".
  std::string detail;

  static BundleChecksum Check(const std::vector<std::uint8_t>& bytes,
                              const tesk::dataservice::read::model::Partition& metadata);
};

}  // namespace quellan::decoder
