// Index records and archive files come back from disk. The index-entry
// decoder, the index-path check and the archive reader must stay within
// the bytes, allocate nothing a damaged footer asks for beyond the file,
// and answer a status for whatever the bytes are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/optimized/Archive.h"
#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/IndexEntry.h"
#include "tests/support/MemoryFileHandle.h"

namespace {

using tesk::cache::Archive;
using tesk::cache::ArchiveManager;
using tesk::cache::IndexEntry;
using tesk::cache::SharedBytes;
using tesk::cache::StorageStatus;

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void DecodeIndexEntry(std::string_view input) {
  const auto decoded = IndexEntry::Decode(input);
  Check(decoded.IsSuccessful() == (input.size() >= IndexEntry::kHeaderSize && input.substr(0, 4) == "!ZTK"));
  if (!decoded.IsSuccessful()) {
    return;
  }
  const IndexEntry& entry = decoded.GetResult();
  const std::string_view payload = entry.Payload();
  Check(entry.Data() == input);
  // An archived entry may end with a zero byte and its write tag after the
  // payload; no path holds a zero byte.
  constexpr std::size_t kTagSuffix = 5;
  const bool tagged = entry.Kind() == IndexEntry::kArchived &&
                      input.size() >= IndexEntry::kArchivedHeaderSize + kTagSuffix &&
                      input[input.size() - kTagSuffix] == '\0';
  const char* const payload_end = input.data() + input.size() - (tagged ? kTagSuffix : 0);
  Check(payload.empty() || (payload.data() >= input.data() && payload.data() + payload.size() == payload_end));
  Check(tagged || entry.WriteTag() == 0);
  if (entry.Kind() != IndexEntry::kArchived) {
    Check(entry.ValueSize() == 0);
    return;
  }
  // What an index path may turn into: one sub-folder and one name, nothing
  // that leads out of the store.
  tesk::cache::FileSystemPosix files;
  std::string path(payload);
  if (ArchiveManager::ConvertRelativePath(files, path)) {
    Check(path.size() >= 4 && path[2] == '/' && path.find('/', 3) == std::string::npos);
    Check(path.find('.') == std::string::npos);
  }
}

void ReadArchive(std::string_view input) {
  std::unique_ptr<Archive> archive;
  const auto status = Archive::Open(std::make_shared<tesk::test::MemoryFileHandle>(std::string(input)), archive);
  Check((status.code == StorageStatus::kOk) == (archive != nullptr));
  if (!archive) {
    return;
  }
  Check(input.size() >= 40);
  std::string key;
  if (archive->ReadKey(key).code == StorageStatus::kOk) {
    Check(key.size() + 4 <= input.size());
  }
  SharedBytes value;
  if (archive->ReadValue(value).code == StorageStatus::kOk) {
    Check(value && value->size() + 4 == archive->GetValueBlockSize() && value->size() <= input.size());
  } else {
    Check(value == nullptr);
  }
  archive->IsConsistent();
  archive->IsExpired();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  DecodeIndexEntry(input);
  ReadArchive(input);
  return 0;
}
