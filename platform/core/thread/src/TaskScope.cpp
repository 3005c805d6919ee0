#include "platform/core/thread/TaskScope.h"

#include <utility>
#include <vector>

namespace tesk::thread {
namespace {

thread_local int t_depth = 0;
thread_local std::vector<std::function<void()>> t_at_end;

}  // namespace

TaskScope::TaskScope() { ++t_depth; }

TaskScope::~TaskScope() {
  if (t_depth > 1) {
    --t_depth;
    return;
  }
  // Still inside while the queued work runs: work that queues more is run
  // in the same pass rather than at once.
  while (!t_at_end.empty()) {
    std::vector<std::function<void()>> queued;
    queued.swap(t_at_end);
    for (std::function<void()>& work : queued) {
      work();
      work = nullptr;
    }
  }
  --t_depth;
}

bool TaskScope::IsActive() { return t_depth > 0; }

void TaskScope::AtEnd(std::function<void()> work) {
  if (t_depth == 0) {
    work();
    return;
  }
  t_at_end.push_back(std::move(work));
}

}  // namespace tesk::thread
