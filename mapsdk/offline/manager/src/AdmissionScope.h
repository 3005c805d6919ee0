#pragma once

#include "mapsdk/offline/manager/CatalogJobState.h"

namespace tesk::quellan::datastore {

/// Made before a job's admission to its catalog (CatalogJobState::TryStart):
/// puts the state back as it was when the scope ends before Keep, as the job
/// admitted could not be made or recorded (out of memory), and a catalog
/// held by a job that never runs would refuse every later job as parallel
/// for good. For the kinds it serves (prefetch, removal, update, update
/// cancellation) a refused admission changes nothing, so ending then is
/// harmless; not for a prefetch cancellation, which is counted even when
/// refused. Used under the registry's mutex, like the state it guards.
class AdmissionScope {
 public:
  explicit AdmissionScope(CatalogJobState& state) noexcept : state_(state), before_(state) {}
  ~AdmissionScope() {
    if (!kept_) {
      state_ = before_;
    }
  }
  AdmissionScope(const AdmissionScope&) = delete;
  AdmissionScope& operator=(const AdmissionScope&) = delete;

  /// The job is made and recorded: the admission stands.
  void Keep() noexcept { kept_ = true; }

 private:
  CatalogJobState& state_;
  const CatalogJobState before_;
  bool kept_ = false;
};

}  // namespace tesk::quellan::datastore
