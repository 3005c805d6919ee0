#include "mapsdk/datastore/server/CatalogLayerAnswers.h"

#include <new>
#include <utility>

#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

CatalogLayerAnswers::CatalogLayerAnswers(std::vector<RequestedLayer> layers, LayerCallback on_layer)
    : layers_(std::move(layers)), on_layer_(std::move(on_layer)), answered_(layers_.size(), false) {}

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

void CatalogLayerAnswers::FailTheRest(Error error, const LayerLoadPayload& payload_template,
                                      const std::string& reason) noexcept {
  for (std::size_t index = 0; index < layers_.size(); ++index) {
    if (!Take(index)) {
      continue;
    }
    try {
      LayerLoadPayload payload = payload_template;
      payload.layer_name = layers_[index].name;
      on_layer_(LayerResponse(error, reason, std::move(payload)));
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
