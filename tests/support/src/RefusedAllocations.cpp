#include "tests/support/RefusedAllocations.h"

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

}  // namespace tesk::test
