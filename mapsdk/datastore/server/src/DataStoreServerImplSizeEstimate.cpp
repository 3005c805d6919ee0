// The last step of a size estimate, run once the bundle indexes and the
// catalog configuration have both answered.
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"

namespace tesk::quellan::datastore {

void DataStoreServerImpl::CompleteSizeEstimate(const BundleIndexesResponse& indexes,
                                               const CatalogConfigurationResponse& configuration,
                                               const EstimatedSizeRequest& request,
                                               const Base::SizeEstimateCallback& callback) {
  if (!callback) {
    return;
  }
  using Response = client::ApiResponse<std::vector<LayerGroupSizeEstimate>, Error>;
  // A failure's reason goes with its error: it names out of memory when that
  // ended a read.
  if (!indexes.IsSuccessful()) {
    callback(Response::FailedLike(indexes));
    return;
  }
  if (!configuration.IsSuccessful()) {
    const client::ApiError& error = configuration.GetError();
    callback(Response(ToDataStoreError(error.GetErrorCode()), error.GetMessage()));
    return;
  }
  callback(EstimateLayerGroupSizes(request, indexes.GetResult(), configuration));
}

}  // namespace tesk::quellan::datastore
