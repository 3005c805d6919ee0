#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadPayload.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/datastore/common/RequestedLayer.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// Which of one catalog's requested layers a load has answered, so that each
/// is answered once. The catalog's work passes its answers through Answer;
/// when the work fails, or breaks off after some of its layers (its
/// completion lost for want of memory, a shutdown's cancel), FailTheRest
/// answers the layers not answered yet, and only those.
///
/// Layers are told apart by name: the k-th answer naming a layer takes the
/// k-th requested entry of it (a layer requested in two forms is answered
/// twice). An answer naming no requested layer is passed on as it came; one
/// naming a layer whose entries are all answered is dropped.
///
/// The marks are made with the object, so marking needs no memory. Any
/// thread; the layer callback runs outside the lock.
class CatalogLayerAnswers {
 public:
  using LayerResponse = client::ApiResponse<LayerLoadResult, Error, LayerLoadPayload>;
  using LayerCallback = std::function<void(LayerResponse)>;

  CatalogLayerAnswers(std::vector<RequestedLayer> layers, LayerCallback on_layer);

  CatalogLayerAnswers(const CatalogLayerAnswers&) = delete;
  CatalogLayerAnswers& operator=(const CatalogLayerAnswers&) = delete;

  const std::vector<RequestedLayer>& Layers() const { return layers_; }

  /// Passes `answer` on, unless its layer was answered already. What the
  /// layer callback throws goes on to the caller; the layer counts as
  /// answered all the same, and as an answer that may be lost.
  void Answer(LayerResponse answer);

  /// Answers every layer not answered yet with `error` and `reason`, from
  /// `payload_template`. An answer that throws (out of memory while it is
  /// made) counts as one that may be lost, and the others are given all the
  /// same. Throws nothing.
  void FailTheRest(Error error, const LayerLoadPayload& payload_template, const std::string& reason) noexcept;

  /// False once an answer threw: its layer may never have been heard, so
  /// the load must not end as a whole success.
  bool NoAnswerThrew() const { return !answer_threw_.load(); }

 private:
  // Marks the first entry named `name` that no answer took yet; false when
  // none is left. `known` tells whether the name was requested at all.
  bool Take(const std::string& name, bool& known);
  // Marks entry `index`; false when it was answered already.
  bool Take(std::size_t index);

  const std::vector<RequestedLayer> layers_;
  const LayerCallback on_layer_;
  std::mutex mutex_;
  std::vector<bool> answered_;
  std::atomic<bool> answer_threw_{false};
};

}  // namespace tesk::quellan::datastore
