// Stored key lists come back from disk: the "LRU1" order text and the
// protected-key record. Both readers must stay within the bytes and keep
// their lists consistent whatever the bytes are.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cache/LruKeyList.h"
#include "platform/cache/ProtectedKeyList.h"

namespace {

using tesk::cache::KeyList;
using tesk::cache::LruKeyList;
using tesk::cache::ProtectedKeyList;
using tesk::cache::StorageStatus;

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void RestoreOrder(std::string_view input) {
  const std::vector<std::string> keys = {"", "a", "b", "ab", "key", "x\ny", "internal::x", "z"};
  LruKeyList list(keys.size());
  for (const std::string& key : keys) {
    list.Insert(key, 1, 0);
  }
  const bool tagged = input.size() >= 4 && input.substr(0, 4) == "LRU1";
  const auto result = list.RestoreOrder(input.data(), input.size());
  Check((result.code == StorageStatus::kOk) == tagged);
  // Reordering neither adds nor drops keys, and both link directions agree.
  Check(list.Size() == keys.size());
  std::size_t forwards = 0;
  for (auto position = list.begin(); position != list.end(); ++position) {
    ++forwards;
  }
  std::size_t backwards = 0;
  for (auto position = list.LeastRecent(); position != list.end(); --position) {
    ++backwards;
  }
  Check(forwards == keys.size() && backwards == keys.size());
  const std::string text = list.Serialize();
  Check(list.RestoreOrder(text.data(), text.size()).code == StorageStatus::kOk);
}

void Deserialize(std::string_view input, ProtectedKeyList::Variant variant) {
  ProtectedKeyList list(variant);
  const bool loaded = list.Deserialize(input);
  Check(loaded == (!input.empty() || variant == ProtectedKeyList::Variant::kDefaultCache));
  if (loaded) {
    Check(list.Size() == input.size() && !list.IsDirty());
  }
  const auto bytes = std::make_shared<std::vector<std::uint8_t>>(input.begin(), input.end());
  ProtectedKeyList shared(variant);
  Check(shared.Deserialize(bytes) == loaded);
  Check(shared.Count() == list.Count());

  // Stored again, every entry comes out with its terminator.
  const auto stored = list.Serialize();
  Check(stored && stored->size() >= list.Count() && (stored->empty() || stored->back() == 0));

  // The input's lines as keys: once protected, each of them is.
  KeyList keys;
  std::size_t start = 0;
  while (start <= input.size() && keys.size() < 64) {
    const std::size_t stop = std::min(input.find('\n', start), input.size());
    keys.emplace_back(input.substr(start, stop - start));
    start = stop + 1;
  }
  list.Protect(keys, [](const std::string&) {});
  for (const std::string& key : keys) {
    Check(list.IsProtected(key));
  }
  list.Release(keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  RestoreOrder(input);
  Deserialize(input, ProtectedKeyList::Variant::kStorage);
  Deserialize(input, ProtectedKeyList::Variant::kDefaultCache);
  return 0;
}
