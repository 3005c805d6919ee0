/*
 * Counts arrivals down and runs the callback once, on the thread whose arrival brings the count
 * from 1 to 0.
 */
#include "mapsdk/datastore/common/Barrier.h"

#include <utility>

namespace tesk::quellan::datastore {

Barrier::Barrier(std::int32_t count, std::function<void()> done) : count_(count), done_(std::move(done)) {}

void Barrier::Arrive() {
  if (count_.fetch_sub(1) != 1) {
    return;
  }
  // Moved out first, so what the callback captured goes when this call returns, not with the
  // barrier.
  std::function<void()> done = std::move(done_);
  done_ = nullptr;
  if (done) {
    done();
  }
}

}  // namespace tesk::quellan::datastore
