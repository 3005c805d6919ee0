#include "mapsdk/bundles/patch/BundlePatcher.h"

#include <chrono>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

#include <google/protobuf/arena.h>

#include "mapsdk/bundles/patch/BinaryBundlePatcher.h"
#include "mapsdk/bundles/patch/BundleChecksum.h"
#include "mapsdk/bundles/patch/BundlePatch.h"
#include "mapsdk/bundles/patch/F8PatchAlgorithm.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace quellan::decoder {
namespace {

constexpr const char* kBundlePatcherLogTag = "BundlePatcher";
using ull = unsigned long long;
using Clock = std::chrono::steady_clock;

long long Micros(Clock::duration duration) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

// Each target range costs at least 8 header bytes and a 1-byte layer set.
constexpr std::uint64_t kMinRangeBytes = 9;
// A few ranges beyond that, so a too small size is reported by the header
// check rather than as a range count.
constexpr std::uint64_t kSpareRanges = 1024;

}  // namespace

class BundlePatcher::Impl {
 public:
  std::int32_t version_difference_;
  std::shared_ptr<const LayerGroupConfiguration> source_configuration_;
  BinaryBundlePatcher::LayerMap target_to_source_;
  BinaryBundlePatcher::LayerMap source_to_target_;
  std::unique_ptr<AbstractPatchAlgorithm> patch_algorithm_ = std::make_unique<F8PatchAlgorithm>();
};

BundlePatcher::BundlePatcher(std::shared_ptr<const LayerGroupConfiguration> source_configuration,
                             const LayerGroupConfiguration& target_configuration, std::int32_t version_difference)
    : impl_(std::make_unique<Impl>()) {
  impl_->version_difference_ = version_difference;
  impl_->source_configuration_ = std::move(source_configuration);
  std::unordered_map<std::string, std::uint32_t> target_indexes;
  target_configuration.IterateLayers([&](const std::string& key, const configuration::LayerConfiguration& layer) {
    target_indexes.emplace(key, layer.layer_bitset_index());
  });
  if (impl_->source_configuration_) {
    impl_->source_configuration_->IterateLayers(
        [&](const std::string& key, const configuration::LayerConfiguration& layer) {
          const auto target = target_indexes.find(key);
          if (target == target_indexes.end()) {
            return;
          }
          impl_->target_to_source_.emplace(target->second, layer.layer_bitset_index());
          impl_->source_to_target_.emplace(layer.layer_bitset_index(), target->second);
        });
  }
}

BundlePatcher::~BundlePatcher() = default;

bool BundlePatcher::Patch(const tesk::geo::TileKey& bundle_root, const std::shared_ptr<const Bytes>& source_bundle,
                          const Bytes& patch, const tesk::dataservice::read::model::Partition& metadata,
                          std::shared_ptr<Bytes>& result) const {
  const auto root = static_cast<ull>(bundle_root.ToQuadKey64());
  if (!source_bundle) {
    TESK_LOG_WARNING(kBundlePatcherLogTag, "Patch issue, source_bundle_data is nullptr, bundle_root=%llu", root);
    return false;
  }
  if (!impl_->source_configuration_) {
    TESK_LOG_WARNING(kBundlePatcherLogTag, "Patch issue, source_layer_group_configuration is nullptr, bundle_root=%llu",
                     root);
    return false;
  }
  // A source ahead of the target (a negative difference) is refused as well.
  if (impl_->version_difference_ <= 0) {
    TESK_LOG_WARNING(kBundlePatcherLogTag,
                     "Patch issue, version_difference is incorrect, version_difference_=%u, bundle_root=%llu",
                     static_cast<unsigned>(impl_->version_difference_), root);
    return false;
  }
  const auto& data_size = metadata.GetDataSize();
  if (!data_size) {
    TESK_LOG_WARNING(kBundlePatcherLogTag, "Patch issue, target_data_size is boost::none bundle_root=%llu", root);
    return false;
  }
  if (*data_size < 0 || *data_size > kMaxBundleSize) {
    TESK_LOG_WARNING(kBundlePatcherLogTag,
                     "Patch issue, target_data_size is out of range, data_size=%lld, bundle_root=%llu",
                     static_cast<long long>(*data_size), root);
    return false;
  }
  if (patch.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    TESK_LOG_WARNING(kBundlePatcherLogTag, "Patch issue, patch is too large, patch_size=%zu, bundle_root=%llu",
                     patch.size(), root);
    return false;
  }

  google::protobuf::Arena arena;
  const BundlePatch bundle_patch(patch.data(), static_cast<std::int32_t>(patch.size()), &arena,
                                 static_cast<std::uint64_t>(*data_size) / kMinRangeBytes + kSpareRanges);
  if (!bundle_patch.IsValid()) {
    return false;
  }
  BinaryBundlePatcher patcher(bundle_root, source_bundle, impl_->source_configuration_, impl_->target_to_source_,
                              impl_->source_to_target_, bundle_patch, impl_->version_difference_,
                              *impl_->patch_algorithm_);
  std::shared_ptr<Bytes> patched;
  try {
    patched = std::make_shared<Bytes>(static_cast<std::size_t>(*data_size), 0);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    TESK_LOG_WARNING(kBundlePatcherLogTag, "Patch issue, can't allocate the target, data_size=%lld, bundle_root=%llu",
                     static_cast<long long>(*data_size), root);
    return false;
  }
  const auto patch_start = Clock::now();
  const bool applied = patcher.PatchBundle(&arena, *patched);
  const long long patch_time = Micros(Clock::now() - patch_start);
  if (!applied) {
    TESK_LOG_DEBUG(kBundlePatcherLogTag, "Failed to apply binary patch, bundle_root=%llu, patch_time=%lldus", root,
                   patch_time);
    return false;
  }
  const auto validation_start = Clock::now();
  const bool verified = VerifyChecksum(bundle_root, *patched, metadata);
  const long long validation_time = Micros(Clock::now() - validation_start);
  if (!verified) {
    TESK_LOG_DEBUG(kBundlePatcherLogTag,
                   "Failed to verify patched bundle, bundle_root=%llu, patch_time=%lldus, validation_time=%lldus", root,
                   patch_time, validation_time);
    return false;
  }
  TESK_LOG_DEBUG(kBundlePatcherLogTag,
                 "Binary patch applied successfully, bundle_root=%llu, bundle_size=%zu, patch_time=%lldus, "
                 "validation_time=%lldus",
                 root, patched->size(), patch_time, validation_time);
  result = std::move(patched);
  return true;
}

bool BundlePatcher::VerifyChecksum(const tesk::geo::TileKey& bundle_root, const Bytes& patched,
                                   const tesk::dataservice::read::model::Partition& metadata) {
  const BundleChecksum check = BundleChecksum::Check(patched, metadata);
  if (check.verdict == BundleChecksum::Verdict::kMismatch) {
    TESK_LOG_WARNING(kBundlePatcherLogTag, "Binary patching failed, %s, bundle_root=%llu", check.detail.c_str(),
                     static_cast<ull>(bundle_root.ToQuadKey64()));
  }
  // A patched bundle without a value to check against is refused.
  return check.verdict == BundleChecksum::Verdict::kMatch;
}

}  // namespace quellan::decoder
