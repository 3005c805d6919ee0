#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/client/DataStoreClient.h"
#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "tests/support/ScriptedDataStoreServer.h"

namespace tesk::quellan::datastore::client_test {

using Server = test::ScriptedDataStoreServer;
using LoadResponse = DataStoreClientImpl::LoadResponse;
using Type = ServerLoadRequest::LayerDataType;

inline const geo::TileKey kTile(5, 6, 4);

/// A scripted server that knows catalogs "A" (version 180, handle 3) and "B"
/// (version 7, handle 9).
inline std::shared_ptr<Server> MakeServer() {
  auto server = std::make_shared<Server>();
  server->AddKnownCatalog("A", 180, 3);
  server->AddKnownCatalog("B", 7, 9);
  return server;
}

inline TileLoadRequest MakeRequest(std::vector<std::string> layers, std::vector<std::size_t> handles = {}) {
  TileLoadRequest request;
  request.WithTileKey(kTile).WithLayers(std::move(layers)).WithCatalogHandles(handles);
  return request;
}

/// Attaches a callback and waits for the answer; a failed answer with
/// kUnknown when none came within ten seconds.
inline LoadResponse WaitForAnswer(AsyncResult result) {
  auto promise = std::make_shared<std::promise<LoadResponse>>();
  std::future<LoadResponse> future = promise->get_future();
  result.Then([promise](LoadResponse answer) { promise->set_value(std::move(answer)); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return Error::kUnknown;
  }
  return future.get();
}

/// (client handle, layer name, error, source) of each answer, in order.
struct AnswerView {
  std::size_t handle;
  std::string layer;
  Error error;
  LayerLoadPayload::Source source;
  friend bool operator==(const AnswerView&, const AnswerView&) = default;
};

inline std::vector<AnswerView> View(const TileLoadResult& answers) {
  std::vector<AnswerView> views;
  for (const auto& answer : answers) {
    const LayerLoadPayload& payload = answer.GetPayload();
    views.push_back({payload.catalog_handle, payload.layer_name, answer.GetError(), payload.source});
  }
  return views;
}

inline std::ostream& operator<<(std::ostream& stream, const AnswerView& view) {
  return stream << '{' << view.handle << ", " << view.layer << ", " << view.error << ", "
                << static_cast<int>(view.source) << '}';
}

}  // namespace tesk::quellan::datastore::client_test
