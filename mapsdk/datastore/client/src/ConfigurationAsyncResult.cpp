#include "mapsdk/datastore/client/ConfigurationAsyncResult.h"

#include <future>
#include <utility>

#include "mapsdk/datastore/client/CancelTokens.h"
#include "mapsdk/datastore/common/CallersCode.h"

namespace tesk::quellan::datastore {

ConfigurationAsyncResult::ConfigurationAsyncResult(std::shared_ptr<Block> block,
                                                   std::optional<client::CancellationContext> context)
    : block_(std::move(block)), context_(std::move(context)) {}

client::CancellationToken ConfigurationAsyncResult::Then(Block::Callback callback) {
  if (!block_) {
    return client::CancellationToken();
  }
  // What can run out of memory is made before the callback is handed on:
  // a Then that throws leaves the callback unheard and this result as it
  // was. Handing on throws nothing.
  Block::Callback guarded = CallersCode::Guarded("Then", std::move(callback));
  client::CancellationToken token = context_ ? MakeContextToken(*context_) : client::CancellationToken();
  std::shared_ptr<Block> block = std::move(block_);
  block->SetCallback(std::move(guarded));
  return token;
}

ConfigurationAsyncResult::Response ConfigurationAsyncResult::Wait() {
  if (!block_) {
    return Error::kRequestCancelled;
  }
  // The future is had before the block is let go: a Wait that runs out of
  // memory leaves this result as it was, for a later Wait or Then.
  std::future<Response> future = block_->GetFuture();
  std::shared_ptr<Block> block = std::move(block_);
  return future.get();
}

std::ostream& operator<<(std::ostream& stream, const CatalogsConfigurationRequest& request) {
  stream << '[';
  for (std::size_t i = 0; i < request.catalog_handles.size(); ++i) {
    stream << (i == 0 ? "" : ", ") << request.catalog_handles[i];
  }
  return stream << "], " << static_cast<int>(request.fetch_option);
}

void PrintLogArgument(std::ostream& stream, const CatalogsConfigurationRequest& request) { stream << request; }

}  // namespace tesk::quellan::datastore
