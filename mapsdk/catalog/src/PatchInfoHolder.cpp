/*
 * Parses a PatchInfo record and answers whether a patch exists for a given version difference.
 * Parse accepts a record only when its format is the supported one and all of its offset ranges
 * make sense; IsVersionDifferenceSupported then searches those ranges. A refused record leaves the
 * holder invalid, and it answers false for every difference.
 */
#include "mapsdk/catalog/PatchInfoHolder.h"

#include <climits>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/PatchInfo.pb.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kPatchInfoHolderLogTag = "PatchInfo";
constexpr const char* kSupportedFormat = "1";

}  // namespace

PatchInfoHolder::PatchInfoHolder(const std::vector<std::uint8_t>& bytes) { Parse(bytes); }

PatchInfoHolder::~PatchInfoHolder() = default;

bool PatchInfoHolder::Parse(const std::vector<std::uint8_t>& bytes) {
  // A holder answers for the last record it parsed, or for none.
  valid_ = false;
  message_.reset();
  auto message = std::make_unique<PatchInfo>();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
      !message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    TESK_LOG_WARNING(kPatchInfoHolderLogTag, "Failed to parse PatchInfo");
    return false;
  }
  if (message->patch_format_version().empty()) {
    TESK_LOG_WARNING(kPatchInfoHolderLogTag, "Incorrect PatchInfo, patch_format_version is empty");
    return false;
  }
  // The format is compared as text, so "1.0" does not pass for "1".
  if (message->patch_format_version() != kSupportedFormat) {
    TESK_LOG_WARNING(kPatchInfoHolderLogTag,
                     "Non supported version of patch, patch_format_version=%s, supported version is %s",
                     message->patch_format_version().c_str(), kSupportedFormat);
    return false;
  }
  if (message->version_offset_ranges().empty()) {
    TESK_LOG_WARNING(kPatchInfoHolderLogTag, "Incorrect PatchInfo, empty version_offset_ranges");
    return false;
  }
  for (const auto& range : message->version_offset_ranges()) {
    // One bad range refuses the whole record. A maximum of 0 could cover only difference 0, which
    // is never supported.
    if (range.maximum() == 0 || range.minimum() > range.maximum()) {
      TESK_LOG_WARNING(kPatchInfoHolderLogTag, "Incorrect PatchInfo, incorrect version offset range");
      return false;
    }
  }
  // The message is stored only after all checks, so message_ is set exactly when valid_ is true.
  message_ = std::move(message);
  valid_ = true;
  return true;
}

bool PatchInfoHolder::IsValid() const { return valid_; }

bool PatchInfoHolder::IsVersionDifferenceSupported(std::uint32_t difference) const {
  if (!valid_ || !message_ || difference == 0) {
    return false;
  }
  for (const auto& range : message_->version_offset_ranges()) {
    // Both ends belong to the range: 2 to 4 supports 2, 3 and 4.
    if (range.minimum() <= difference && difference <= range.maximum()) {
      return true;
    }
  }
  return false;
}

}  // namespace tesk::quellan::datastore
