#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace com::varnok::platform::schema::quellan::v1::experimental::patch {
class PatchInfo;
}

namespace tesk::quellan::datastore {

/// The checked patch-information record of a patch catalog: the patch format
/// and the catalog-version differences that the patch catalog holds bundle
/// patches for. Parsed and checked once in the constructor; a record that
/// fails a check leaves the holder invalid (one warning, tag "PatchInfo"),
/// and an invalid holder supports no difference. Nothing throws. Immutable
/// after construction; built and read on one thread.
class PatchInfoHolder {
 public:
  using PatchInfo = ::com::varnok::platform::schema::quellan::v1::experimental::patch::PatchInfo;

  explicit PatchInfoHolder(const std::vector<std::uint8_t>& bytes);
  ~PatchInfoHolder();

  PatchInfoHolder(const PatchInfoHolder&) = delete;
  PatchInfoHolder& operator=(const PatchInfoHolder&) = delete;

  /// Parses and checks `bytes`: format "1", at least one range, every range
  /// with a non-zero maximum not below its minimum. Sets the validity; on
  /// true the holder keeps the record, on false none.
  bool Parse(const std::vector<std::uint8_t>& bytes);

  bool IsValid() const;

  /// Whether some range of a valid record contains `difference`; 0 never is.
  bool IsVersionDifferenceSupported(std::uint32_t difference) const;

 private:
  std::unique_ptr<PatchInfo> message_;
  bool valid_ = false;
};

}  // namespace tesk::quellan::datastore
