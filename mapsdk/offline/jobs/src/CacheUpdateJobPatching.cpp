#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/PatchingPrewarmGatherer.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kPatchLogTag = "CacheUpdateJob";

}  // namespace

void CacheUpdateJob::StartPatchingInitialization() {
  SetStep(2);
  using Answer = UlvoCatalog::PatchReadyResponse;
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  std::int64_t base_version = -1;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    base_version = base_version_;
  }
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  GetPendingContexts().Add(
      StepContext(),
      [target, base_version](client::CancellationContext context, std::function<void(Answer)> done) {
        if (!target) {
          done(Answer(Error::kPreconditionFailed));
          return;
        }
        target->InitializePatching(base_version, std::move(context), std::move(done), true);
      },
      [weak](Answer answer) {
        if (auto self = weak.lock()) {
          self->ContinueOrFail([&] { self->OnPatchingInitialized(answer); });
        }
      });
}

void CacheUpdateJob::OnPatchingInitialized(const client::ApiResponse<bool, Error>& answer) {
  if (!answer.IsSuccessful()) {
    if (RestartIfPaused(answer.GetError(), 1)) {
      return;
    }
    TESK_LOG_WARNING(kPatchLogTag, "Patching initialization failed, job_id=%zu, base_handle_=%zu, error=%s",
                     GetJobId(), base_handle_, ErrorToString(answer.GetError()).c_str());
    Finish(Response::FailedLike(answer));
    return;
  }
  const bool available = answer.GetResult();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    patching_initialized_ = available;
  }
  SetStep(available ? 3 : 5);
  RunStep();
}

void CacheUpdateJob::StartPatchingPrewarm() {
  SetStep(4);
  std::set<std::string> groups;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    groups = CollectRegionLayerGroups(regions_);
  }
  if (groups.empty()) {
    // Nothing to ask: no answer would ever complete the prewarm.
    OnPatchingPrewarmed(PatchingPrewarmGatherer::Response(client::ApiNoResult{}));
    return;
  }
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  auto gatherer = std::make_shared<PatchingPrewarmGatherer>(
      [weak](PatchingPrewarmGatherer::Response answer) {
        if (auto self = weak.lock()) {
          self->ContinueOrFail([&] { self->OnPatchingPrewarmed(answer); });
        }
      },
      groups.size());
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  const auto children = MakeChildCancellationContexts(StepContext(), std::vector<std::string>(groups.begin(), groups.end()));
  using Answer = UlvoCatalog::NoResultErrorResponse;
  for (const auto& [group, context] : children) {
    GetPendingContexts().Add(
        context,
        [target, group = group](client::CancellationContext request_context, std::function<void(Answer)> done) {
          if (!target) {
            done(Answer(Error::kPreconditionFailed));
            return;
          }
          target->PrewarmPatching(group, std::move(request_context), std::move(done));
        },
        [gatherer](Answer answer) { gatherer->AddResult(answer); });
    gatherer->AddCancellationToken(MakeCancellationToken(context));
  }
}

void CacheUpdateJob::OnPatchingPrewarmed(const client::ApiResponse<client::ApiNoResult, Error>& answer) {
  if (!answer.IsSuccessful()) {
    if (RestartIfPaused(answer.GetError(), 3)) {
      return;
    }
    TESK_LOG_WARNING(kPatchLogTag, "Patching prewarming failed, job_id=%zu, base_handle_=%zu, error=%s", GetJobId(),
                     base_handle_, ErrorToString(answer.GetError()).c_str());
    Finish(Response::FailedLike(answer));
    return;
  }
  SetStep(5);
  RunStep();
}

}  // namespace tesk::quellan::datastore
