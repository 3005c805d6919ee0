#include "mapsdk/offline/jobs/src/JobTaskGate.h"

#include <algorithm>
#include <vector>

namespace tesk::quellan::datastore {
namespace {

/// The gates whose bodies are on the calling thread's stack.
thread_local std::vector<const JobTaskGate*> tInsideGates;

}  // namespace

bool JobTaskGate::Run(const std::function<void()>& body) {
  // Marked on this thread first: should that run out of memory, the gate
  // has counted nothing that a Close would wait for.
  tInsideGates.push_back(this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      tInsideGates.pop_back();
      return false;
    }
    ++running_;
  }
  struct Leave {
    JobTaskGate* gate;
    ~Leave() {
      tInsideGates.pop_back();
      {
        std::lock_guard<std::mutex> lock(gate->mutex_);
        --gate->running_;
      }
      gate->idle_.notify_all();
    }
  };
  Leave leave{this};
  body();
  return true;
}

void JobTaskGate::Close() {
  const auto own = static_cast<std::size_t>(std::count(tInsideGates.begin(), tInsideGates.end(), this));
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  idle_.wait(lock, [this, own] { return running_ <= own; });
}

bool JobTaskGate::IsClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace tesk::quellan::datastore
