#include "mapsdk/datastore/server/CatalogLayerAnswers.h"

#include <new>
#include <string_view>
#include <utility>

#include "mapsdk/datastore/server/src/OutOfMemoryReason.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

CatalogLayerAnswers::CatalogLayerAnswers(CatalogHandle handle, std::vector<RequestedLayer> layers,
                                         LayerCallback on_layer)
    : layers_(std::move(layers)), on_layer_(std::move(on_layer)), answered_(layers_.size(), false) {
  failures_.resize(layers_.size());
  for (std::size_t index = 0; index < layers_.size(); ++index) {
    failures_[index].payload.catalog_handle = handle;
    failures_[index].payload.layer_name = layers_[index].name;
    failures_[index].reason.reserve(kReasonRoom);
  }
}

void CatalogLayerAnswers::Answer(LayerResponse answer) {
  bool known = false;
  if (!Take(answer.GetPayload().layer_name, known) && known) {
    return;
  }
  try {
    on_layer_(std::move(answer));
  } catch (...) {
    answer_threw_.store(true);
    throw;
  }
}

void CatalogLayerAnswers::FailTheRest(Error error, LayerLoadPayload::Source source,
                                      std::string_view reason) noexcept {
  for (std::size_t index = 0; index < layers_.size(); ++index) {
    if (!Take(index)) {
      continue;
    }
    Failure& failure = failures_[index];
    try {
      failure.reason.assign(reason);
    } catch (const std::bad_alloc&) {
      thread::NoteOutOfMemory();
      failure.reason.assign(kOutOfMemoryReason);  // fits the room kept
    }
    failure.payload.source = source;
    try {
      on_layer_(LayerResponse(error, std::move(failure.reason), std::move(failure.payload)));
    } catch (const std::bad_alloc&) {
      thread::NoteOutOfMemory();
      answer_threw_.store(true);
    } catch (...) {
      answer_threw_.store(true);
    }
  }
}

bool CatalogLayerAnswers::Take(const std::string& name, bool& known) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t index = 0; index < layers_.size(); ++index) {
    if (layers_[index].name != name) {
      continue;
    }
    known = true;
    if (!answered_[index]) {
      answered_[index] = true;
      return true;
    }
  }
  return false;
}

bool CatalogLayerAnswers::Take(std::size_t index) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (answered_[index]) {
    return false;
  }
  answered_[index] = true;
  return true;
}

}  // namespace tesk::quellan::datastore
