#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace tesk::quellan::datastore {

/// A countdown shared by the sub-requests of one request: the arrival that
/// brings the count to zero runs the stored function once, on its own
/// thread, and then drops it with its captures. Any thread may arrive;
/// arrivals past zero do nothing.
class Barrier {
 public:
  Barrier(std::int32_t count, std::function<void()> done);

  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  void Arrive();

 private:
  std::atomic<std::int32_t> count_;
  std::function<void()> done_;
};

}  // namespace tesk::quellan::datastore
