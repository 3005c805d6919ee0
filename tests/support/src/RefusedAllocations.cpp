#include "tests/support/RefusedAllocations.h"

#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so reading them needs no allocation of their own.
thread_local bool g_limited = false;
thread_local std::size_t g_allowed = 0;
thread_local bool g_refused = false;
thread_local bool g_only_the_next = false;

void* Allocate(std::size_t size) noexcept {
  if (g_limited) {
    if (g_allowed == 0) {
      g_refused = true;
      g_limited = !g_only_the_next;
      return nullptr;
    }
    --g_allowed;
  }
  return std::malloc(size != 0 ? size : 1);
}

void* AllocateOrThrow(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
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
  g_only_the_next = refusal == Refusal::kOnlyTheNext;
  g_limited = true;
}

RefusedAllocations::~RefusedAllocations() { g_limited = false; }

bool RefusedAllocations::AnyRefused() const { return g_refused; }

}  // namespace tesk::test
