#include "tests/support/RefusedAllocations.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so reading them needs no allocation of their own.
thread_local bool g_limited = false;
thread_local std::size_t g_allowed = 0;
thread_local bool g_refused = false;
// How many more calls are refused once the allowed ones are spent; the
// largest value stands for every later one.
thread_local std::size_t g_refusals_left = 0;

// The bursts of RefusedBursts: off while the period is 0. The calls of every
// thread not exempt are counted together.
std::atomic<std::size_t> g_burst_period{0};
std::atomic<std::size_t> g_burst_length{0};
std::atomic<std::size_t> g_burst_calls{0};
std::atomic<std::size_t> g_burst_refused{0};
thread_local int g_exempt = 0;

// Whether the bursts refuse this call of the calling thread.
bool RefusedByBurst() noexcept {
  const std::size_t period = g_burst_period.load(std::memory_order_relaxed);
  if (period == 0 || g_exempt > 0) {
    return false;
  }
  const std::size_t call = g_burst_calls.fetch_add(1, std::memory_order_relaxed);
  if (call % period >= g_burst_length.load(std::memory_order_relaxed)) {
    return false;
  }
  g_burst_refused.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void* Allocate(std::size_t size) noexcept {
  if (g_limited) {
    if (g_allowed == 0) {
      if (g_refusals_left == 0) {
        g_limited = false;
      } else {
        g_refused = true;
        if (g_refusals_left != SIZE_MAX) {
          --g_refusals_left;
        }
        return nullptr;
      }
    } else {
      --g_allowed;
    }
  } else if (RefusedByBurst()) {
    return nullptr;
  }
  return std::malloc(size != 0 ? size : 1);
}

// As the C++ library's operator new: a call that finds no memory calls the
// new handler, if one is set (it may free memory and return, or throw), and
// tries again; with none it throws.
void* AllocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* block = Allocate(size)) {
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    handler();
  }
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace tesk::test {

RefusedAllocations::RefusedAllocations(std::size_t allowed, Refusal refusal) {
  g_allowed = allowed;
  g_refused = false;
  g_refusals_left = refusal == Refusal::kOnlyTheNext ? 1 : SIZE_MAX;
  g_limited = true;
}

RefusedAllocations::RefusedAllocations(std::size_t allowed, std::size_t refused) {
  g_allowed = allowed;
  g_refused = false;
  g_refusals_left = refused;
  g_limited = true;
}

RefusedAllocations::~RefusedAllocations() { g_limited = false; }

bool RefusedAllocations::AnyRefused() const { return g_refused; }

RefusedBursts::RefusedBursts(std::size_t period, std::size_t burst) {
  ++g_exempt;
  g_burst_calls.store(0);
  g_burst_refused.store(0);
  g_burst_length.store(burst);
  g_burst_period.store(period);
}

RefusedBursts::~RefusedBursts() {
  g_burst_period.store(0);
  --g_exempt;
}

std::size_t RefusedBursts::Refused() const { return g_burst_refused.load(); }

ExemptAllocations::ExemptAllocations() { ++g_exempt; }

ExemptAllocations::~ExemptAllocations() { --g_exempt; }

}  // namespace tesk::test
