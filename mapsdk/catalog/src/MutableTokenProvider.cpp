#include "mapsdk/catalog/MutableTokenProvider.h"

#include <mutex>
#include <utility>

namespace tesk::quellan::datastore {

MutableTokenProvider::MutableTokenProvider() : impl_(std::make_shared<MutableTokenProviderImpl>()) {}

MutableTokenProvider::MutableTokenProvider(TokenProviderCallback provider) : MutableTokenProvider() {
  impl_->provider = std::move(provider);
}

MutableTokenProvider::TokenResponse MutableTokenProvider::operator()(
    client::CancellationContext& context) const {
  std::shared_lock lock(impl_->mutex);
  if (!impl_->provider) {
    return client::ApiError(client::ErrorCode::kPreconditionFailed, "Token provider is not set");
  }
  return impl_->provider(context);
}

void MutableTokenProvider::SetProvider(TokenProviderCallback provider) {
  std::unique_lock lock(impl_->mutex);
  impl_->provider = std::move(provider);
}

}  // namespace tesk::quellan::datastore
