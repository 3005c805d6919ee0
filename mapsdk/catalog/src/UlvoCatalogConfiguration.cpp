/*
 * Reads the catalog's configuration, protects its partitions in the cache and resolves layers to
 * layer groups. Asynchronous reads are registered with the pending contexts and passed to
 * configuration_fetcher_, whose errors some methods translate before they answer, while the
 * synchronous read goes through GetDataSync. Two reads protect configuration partitions when they
 * succeed, and ReleaseConfiguration undoes that for the same two partitions. For comparing
 * versions, one method asks the source catalog and this catalog together and answers once with
 * both responses.
 */
#include <utility>

#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/AggregatedResponseHelper.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/common/UniqueType.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kUlvoCatalogConfigurationLogTag[] = "UlvoCatalog";
// The layer that holds the configuration; the two names after it are partitions in it. Reading,
// protecting and releasing must all use the same names, or a protected partition would not be
// found again for release.
constexpr char kConfigurationLayerName[] = "configuration";
constexpr char kLayerDescriptors[] = "layer_descriptors";
constexpr char kLayerGroups[] = "layer_groups";

// The error of a failed configuration read: code 0 says the data itself was
// wrong, unless the read ran out of memory.
Error ConfigurationError(const client::ApiError& error) { return ToDataStoreDataError(error); }

// Both responses of RetrieveLayerGroupConfigurations have the same type; these empty tags make two
// distinct types of it, so that the source response cannot be taken for the target one.
struct SourceTag {};
struct TargetTag {};

}  // namespace

// Answers one layer group's configuration, and on success first protects both configuration
// partitions, not just the one that was read.
void UlvoCatalog::GetLayerGroupConfiguration(const std::string& layer_group, client::FetchOptions fetch_option,
                                             client::CancellationContext context,
                                             Callback<ConfigurationDataResponse> callback) {
  GetPendingContexts().Add(
      std::move(context),
      [this, layer_group, fetch_option](client::CancellationContext request_context,
                                        Callback<ConfigurationDataResponse> completion) {
        configuration_fetcher_.GetLayerGroupConfiguration(
            layer_group, fetch_option, std::move(request_context),
            [this,
             completion = std::move(completion)](CatalogConfigurationFetcher::ConfigurationDataResponse response) {
              // The client error becomes a datastore error, while its message and the statistics
              // are passed on unchanged.
              if (!response.IsSuccessful()) {
                completion(ConfigurationDataResponse(ConfigurationError(response.GetError()),
                                                     response.GetError().GetMessage(), response.GetPayload()));
                return;
              }
              // Done before completion, so that the protection has been attempted when the caller
              // runs. The result is ignored: a partition that could not be protected does not fail
              // the read.
              ProtectConfiguration();
              completion(ConfigurationDataResponse(response.MoveResult(), response.GetPayload()));
            });
      },
      std::move(callback), fetch_option);
}

// Passes the fetcher's response straight on, so unlike the layer group read above it neither
// translates errors nor protects partitions at this level.
void UlvoCatalog::GetCatalogConfiguration(client::FetchOptions fetch_option, client::CancellationContext context,
                                          Callback<CatalogConfigurationResponse> callback) {
  GetPendingContexts().Add(
      std::move(context),
      [this, fetch_option](client::CancellationContext request_context,
                           Callback<CatalogConfigurationResponse> completion) {
        configuration_fetcher_.GetCatalogConfiguration(fetch_option, std::move(request_context), std::move(completion));
      },
      std::move(callback), fetch_option);
}

// Reads and parses the layer_groups partition in the calling thread's own flow, without the
// fetcher or the pending contexts. A failed read keeps its error; data that is absent, empty or
// not parsable gives kInvalidData.
UlvoCatalog::CatalogConfigurationSyncResponse UlvoCatalog::GetCatalogConfigurationSync() {
  auto blob = GetDataSync(kConfigurationLayerName, std::string(kLayerGroups), std::nullopt);
  if (!blob.IsSuccessful()) {
    return CatalogConfigurationSyncResponse::FailedLike(blob);
  }
  const dataservice::read::model::Data& data = blob.GetResult();
  // The pointer is tested before the content, since a successful read may still carry no data, and
  // the parser below dereferences it.
  if (!data || data->empty()) {
    TESK_LOG_WARNING(kUlvoCatalogConfigurationLogTag, "Configuration data is invalid");
    return Error::kInvalidData;
  }
  CatalogConfigurationPtr configuration = ::quellan::decoder::CatalogConfiguration::Create(*data);
  if (!configuration) {
    TESK_LOG_WARNING(kUlvoCatalogConfigurationLogTag, "Failed to parse configuration data");
    return Error::kInvalidData;
  }
  return configuration;
}

// There is no fetch option to choose here: the request is registered as OnlineIfNotFound.
void UlvoCatalog::FetchConfiguration(client::CancellationContext context,
                                     Callback<FetchConfigurationResponse> callback) {
  GetPendingContexts().Add(
      std::move(context),
      [this](client::CancellationContext request_context, Callback<FetchConfigurationResponse> completion) {
        configuration_fetcher_.FetchConfiguration(std::move(request_context), std::move(completion));
      },
      std::move(callback), client::OnlineIfNotFound);
}

// Translates errors as the layer group read does, but protects only the layer_descriptors
// partition and returns no statistics with a failure.
void UlvoCatalog::GetLayerDescriptors(client::FetchOptions fetch_option, client::CancellationContext context,
                                      Callback<LayerDescriptorsResponse> callback) {
  GetPendingContexts().Add(
      std::move(context),
      [this, fetch_option](client::CancellationContext request_context, Callback<LayerDescriptorsResponse> completion) {
        configuration_fetcher_.GetLayerDescriptors(
            fetch_option, std::move(request_context),
            [this, completion = std::move(completion)](CatalogConfigurationFetcher::LayerDescriptorsResponse response) {
              if (!response.IsSuccessful()) {
                completion(LayerDescriptorsResponse(ConfigurationError(response.GetError()),
                                                    response.GetError().GetMessage()));
                return;
              }
              // The test avoids protecting a partition a second time when descriptors are read
              // repeatedly.
              if (!IsPartitionProtected(kConfigurationLayerName, kLayerDescriptors)) {
                ProtectPartition(kConfigurationLayerName, kLayerDescriptors);
              }
              completion(response.MoveResult());
            });
      },
      std::move(callback), fetch_option);
}

// Returns true when both partitions are protected afterwards, whether by this call or an earlier
// one.
bool UlvoCatalog::ProtectConfiguration() {
  bool protected_all = true;
  for (const char* partition : {kLayerDescriptors, kLayerGroups}) {
    // ProtectPartition is called only for a partition that is not protected yet. A failure is
    // remembered but does not end the loop, so the other partition still gets its chance.
    if (!IsPartitionProtected(kConfigurationLayerName, partition) &&
        !ProtectPartition(kConfigurationLayerName, partition)) {
      protected_all = false;
    }
  }
  return protected_all;
}

// The counterpart of ProtectConfiguration: both loops must list the same partitions. One that is
// not protected is skipped, so a repeated call does no harm to the order of things.
void UlvoCatalog::ReleaseConfiguration() {
  for (const char* partition : {kLayerDescriptors, kLayerGroups}) {
    if (IsPartitionProtected(kConfigurationLayerName, partition)) {
      ReleasePartition(kConfigurationLayerName, partition);
    }
  }
}

void UlvoCatalog::ResolveLayerGroups(client::FetchOptions fetch_option, std::vector<std::string> layers,
                                     std::vector<std::string> layer_groups, std::int32_t level,
                                     client::CancellationContext context, Callback<ResolutionResponse> callback) {
  // The layout has one map per level 0..31; other levels name no tile.
  if (level < 0 || static_cast<std::size_t>(level) >= kLayersLayoutLevels) {
    callback(ResolutionResponse(Error::kInvalidArgument, client::NetworkStatistics{}));
    return;
  }
  // The lambda is mutable because it moves its lists into the next one; it is therefore good for a
  // single run, as a second would find them emptied.
  GetPendingContexts().Add(
      std::move(context),
      [this, fetch_option, layers = std::move(layers), layer_groups = std::move(layer_groups), level](
          client::CancellationContext request_context, Callback<ResolutionResponse> completion) mutable {
        configuration_fetcher_.GetLayersLayout(
            fetch_option, std::move(request_context),
            [this, layers = std::move(layers), layer_groups = std::move(layer_groups), level,
             completion = std::move(completion)](const CatalogConfigurationFetcher::LayersLayoutResponse& response) {
              OnLayersLayout(response, layers, layer_groups, level, completion);
            });
      },
      std::move(callback), fetch_option);
}

// Turns the fetched layout into the answer for one level. The caller has already checked the
// level's range, which the index into the layout relies on.
void UlvoCatalog::OnLayersLayout(const CatalogConfigurationFetcher::LayersLayoutResponse& response,
                                 std::vector<std::string> layers, const std::vector<std::string>& layer_groups,
                                 std::int32_t level, const Callback<ResolutionResponse>& callback) const {
  const auto& [layout, stems] = response.GetResult();
  // A response without a layout or without stems is answered as an error too, because both are
  // dereferenced below.
  if (!response.IsSuccessful() || !layout || !stems) {
    const Error error = ConfigurationError(response.GetError());
    TESK_LOG_WARNING(kUlvoCatalogConfigurationLogTag,
                     "ResolveLayerGroups, failed to get layers layout, vkn=%s, error=%s", GetVkn().ToString().c_str(),
                     ErrorToString(error).c_str());
    callback(ResolutionResponse(error, response.GetError().GetMessage(), response.GetPayload()));
    return;
  }
  // A level may have no map of its own. The empty one stands in for it, so that resolving still
  // runs and gives a result instead of an error.
  static const LevelLayout kEmptyLevel;
  const auto& level_layout = (*layout)[static_cast<std::size_t>(level)];
  LayerGroupsResolutionResult result =
      ResolveLayersToLayerGroups(std::move(layers), level_layout ? *level_layout : kEmptyLevel, *stems, layer_groups);
  // Layers without a group are logged but do not fail the call; they stay in the result for the
  // caller. The loop must come before the result is moved into the callback.
  for (const std::string& layer : result.unresolved_layers) {
    TESK_LOG_DEBUG(kUlvoCatalogConfigurationLogTag, "ResolveLayerGroups, no layer group found, vkn=%s, layer=%s",
                   GetVkn().ToString().c_str(), layer.c_str());
  }
  callback(ResolutionResponse(std::move(result), response.GetPayload()));
}

// Reads the same layer group's configuration from the source catalog and from this one and hands
// both over in a single call, source first. Either response may be a failure, so the caller has to
// test each.
void UlvoCatalog::RetrieveLayerGroupConfigurations(const std::string& layer_group, client::CancellationContext context,
                                                   ConfigurationPairCallback callback) {
  std::shared_ptr<UlvoCatalog> source = GetSourceCatalog();
  if (!source) {
    // Without a source catalog no request is started: the source side carries kPreconditionFailed,
    // and the target side is a default-constructed response.
    callback(ConfigurationDataResponse(Error::kPreconditionFailed, client::NetworkStatistics{}),
             ConfigurationDataResponse());
    return;
  }
  using Source = UniqueType<ConfigurationDataResponse, SourceTag>;
  using Target = UniqueType<ConfigurationDataResponse, TargetTag>;
  // Both request callbacks share ownership of the helper, so it lives until the later one is gone,
  // whichever finishes first.
  auto helper = std::make_shared<AggregatedResponseHelper<Source, Target>>(
      [callback = std::move(callback)](Source source_response, Target target_response) {
        callback(std::move(source_response).Get(), std::move(target_response).Get());
      });
  // One caller context is split into two linked ones, because each request takes a context of its
  // own.
  auto [first, second] = LinkCancellationContext(std::move(context));
  // The source is read from its cache only, while the target may go online. As this is the same
  // method on another catalog, success also protects the source catalog's configuration
  // partitions.
  source->GetLayerGroupConfiguration(
      layer_group, client::CacheOnly, std::move(second),
      [helper](ConfigurationDataResponse response) { helper->Set(Source(std::move(response))); });
  GetLayerGroupConfiguration(
      layer_group, client::OnlineIfNotFound, std::move(first),
      [helper](ConfigurationDataResponse response) { helper->Set(Target(std::move(response))); });
}

}  // namespace tesk::quellan::datastore
