// A program for the allocation-refusing shim's test, whose only calls of
// operator new after main are its own: `frees` blocks of 200 bytes, each
// freed at once, then `blocks` blocks of 1 MiB kept, then one more after the
// first of those is freed. Every block is made and freed by one form of the
// operators (the first argument). It prints how many of the 1-MiB blocks
// were refused and whether the one after the free was, and exits 0; a
// refusal among the small blocks exits 3 instead.
//
// Usage: AllocationProbe <sized|unsized|array|sized-array|nothrow> <frees> <blocks>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum class Form { kSized, kUnsized, kArray, kSizedArray, kNothrow };

// The block, or null when it was refused.
void* Make(Form form, std::size_t size) {
  try {
    switch (form) {
      case Form::kSized:
      case Form::kUnsized:
        return ::operator new(size);
      case Form::kArray:
      case Form::kSizedArray:
        return ::operator new[](size);
      case Form::kNothrow:
        return ::operator new(size, std::nothrow);
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

void Free(Form form, void* block, std::size_t size) {
  // What the compiler may not see through: the block escapes.
  asm volatile("" : : "r"(block) : "memory");
  switch (form) {
    case Form::kSized:
      ::operator delete(block, size);
      return;
    case Form::kUnsized:
      ::operator delete(block);
      return;
    case Form::kArray:
      ::operator delete[](block);
      return;
    case Form::kSizedArray:
      ::operator delete[](block, size);
      return;
    case Form::kNothrow:
      ::operator delete(block, std::nothrow);
      return;
  }
}

bool ReadForm(const char* name, Form& form) {
  const struct {
    const char* name;
    Form form;
  } forms[] = {{"sized", Form::kSized},
               {"unsized", Form::kUnsized},
               {"array", Form::kArray},
               {"sized-array", Form::kSizedArray},
               {"nothrow", Form::kNothrow}};
  for (const auto& known : forms) {
    if (std::strcmp(name, known.name) == 0) {
      form = known.form;
      return true;
    }
  }
  return false;
}

constexpr std::size_t kSmall = 200;
constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr long kMostBlocks = 1000;

}  // namespace

int main(int argc, char** argv) {
  Form form = Form::kSized;
  if (argc != 4 || !ReadForm(argv[1], form)) {
    std::fprintf(stderr, "usage: AllocationProbe <sized|unsized|array|sized-array|nothrow> <frees> <blocks>\n");
    return 2;
  }
  const long frees = std::strtol(argv[2], nullptr, 10);
  const long blocks = std::strtol(argv[3], nullptr, 10);
  if (frees < 0 || blocks < 1 || blocks > kMostBlocks) {
    std::fprintf(stderr, "AllocationProbe: frees from 0, blocks from 1 to %ld\n", kMostBlocks);
    return 2;
  }
  for (long i = 0; i < frees; ++i) {
    void* block = Make(form, kSmall);
    if (block == nullptr) {
      std::printf("small block %ld of %ld refused\n", i + 1, frees);
      return 3;
    }
    Free(form, block, kSmall);
  }
  static void* kept[kMostBlocks];
  long refused = 0;
  for (long i = 0; i < blocks; ++i) {
    kept[i] = Make(form, kLarge);
    refused += kept[i] == nullptr ? 1 : 0;
  }
  std::printf("refused %ld of %ld\n", refused, blocks);
  if (kept[0] != nullptr) {
    Free(form, kept[0], kLarge);
    kept[0] = nullptr;
  }
  void* after = Make(form, kLarge);
  std::printf("after a free: %s\n", after != nullptr ? "granted" : "refused");
  if (after != nullptr) {
    Free(form, after, kLarge);
  }
  for (long i = 0; i < blocks; ++i) {
    if (kept[i] != nullptr) {
      Free(form, kept[i], kLarge);
    }
  }
  return 0;
}
