#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cache/optimized/Archive.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/StorageCallbacks.h"
#include "platform/cache/optimized/StorageFiles.h"
#include "platform/cache/optimized/src/StorageLog.h"
#include "platform/core/thread/OutOfMemory.h"

// The work a storage does away from its callers: size estimation, format
// detection and the completion of temporary archives.

namespace tesk::cache {

using logging::Level;
using storage_detail::Log;
using storage_detail::Milliseconds;

namespace {

/// Walkers of the archive sub-folders besides the calling thread.
constexpr int kExtraWalkers = 3;

/// The sizes of the files directly in `folder`; a failed walk counts what
/// it saw.
std::uint64_t DirectorySize(FileSystem& files, const std::string& folder) {
  std::uint64_t total = 0;
  files.IterateDirectory(folder, MakeSizeTotal(total), false, true);
  return total;
}

/// The sub-folders that the walkers of one estimation share.
struct FolderShare {
  ArchiveManager::DistributedFolders folders;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> sum{0};
  FileSystem* files = nullptr;
  /// The first failure of a walk (out of memory), for the estimating thread
  /// to throw once every walker has ended.
  std::mutex failure_mutex;
  std::exception_ptr failure;

  /// Takes folders until none is left and adds their sizes once. It is a
  /// walker thread's whole work, so nothing leaves it: a walk that fails
  /// stops and leaves its failure for the estimating thread.
  void Walk() noexcept {
    try {
      std::uint64_t local = 0;
      for (std::size_t index = next.fetch_add(1); index < folders.folders.size(); index = next.fetch_add(1)) {
        const std::string path = folders.prefix + folders.folders[index];
        if (files->Exists(path)) {
          local += DirectorySize(*files, path);
        }
      }
      sum.fetch_add(local);
    } catch (...) {
      ::tesk::thread::HandlingOutOfMemory();
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  }
};

/// Joins every walker as the estimation ends, also when it throws: a
/// joinable thread must not be destroyed.
struct JoinedWalkers {
  std::vector<std::thread> threads;
  ~JoinedWalkers() {
    for (std::thread& walker : threads) {
      if (walker.joinable()) {
        walker.join();
      }
    }
  }
};

}  // namespace

void OnDiskStorage::EstimateSize(bool lock_held) {
  const void* self = this;
  Log(Level::kDebug, log_tag_, [&] {
    return StorageLogLine("Open")
        .Arg(self)
        .Arg(Directory())
        .Text("Start size estimation")
        .Field("compatibility_mode", settings_.compatibility_mode);
  });
  std::shared_lock<std::shared_mutex> lock(lock_, std::defer_lock);
  if (!lock_held) {
    lock.lock();
  }
  if (!IsOpen()) {
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sum = 0;
  if (settings_.compatibility_mode) {
    sum = EstimateCacheSize();
  } else {
    const std::unique_ptr<leveldb::Iterator> it = index_db_->NewIterator(false);
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      const leveldb::Slice key = it->key();
      const leveldb::Slice value = it->value();
      const StorageResult<IndexEntry> entry = IndexEntry::Decode(std::string_view(value.data(), value.size()));
      if (entry.IsSuccessful()) {
        sum += EntryStorageSize(std::string_view(key.data(), key.size()), entry.GetResult());
      }
    }
  }
  Log(Level::kDebug, log_tag_, [&] {
    return StorageLogLine("Open")
        .Arg(self)
        .Arg(Directory())
        .Text("Size estimation finished")
        .Field("size_bytes", std::to_string(sum))
        .Field("time_taken", Milliseconds(start));
  });
  storage_data_size_ = sum;
}

std::uint64_t OnDiskStorage::EstimateCacheSize() {
  FolderShare share;
  share.folders = archive_manager_->GetDistributedFolders();
  share.files = &Files();
  std::uint64_t total = 0;
  {
    // Declared after the share they walk: they end before it goes.
    JoinedWalkers walkers;
    walkers.threads.reserve(kExtraWalkers);
    try {
      for (int i = 0; i < kExtraWalkers; ++i) {
        walkers.threads.emplace_back([&share] { share.Walk(); });
      }
    } catch (const std::exception& error) {
      // No thread (or no memory for one): the walk needs fewer threads.
      ::tesk::thread::HandlingOutOfMemory();
      const void* self = this;
      try {
        Log(Level::kWarning, log_tag_, [&] {
          return StorageLogLine("EstimateCacheSize")
              .Arg(self)
              .Text("No thread available, walking with fewer threads")
              .Field("error", error.what());
        });
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
      }
    }
    share.Walk();
    total = DirectorySize(Files(), Directory());
  }
  // A walk that failed saw only part of the folders: the estimation fails.
  if (share.failure) {
    std::rethrow_exception(share.failure);
  }
  return total + share.sum.load();
}

void OnDiskStorage::DetectKtzFormat(const WorkerState& state, bool lock_held) {
  const void* self = this;
  const auto line = [&](const char* text) {
    Log(Level::kDebug, log_tag_, [&] { return StorageLogLine("DetectKtzFormat").Arg(self).Text(text); });
  };
  line("Start scanning");
  std::shared_lock<std::shared_mutex> lock(lock_, std::defer_lock);
  if (!lock_held) {
    lock.lock();
  }
  if (!IsOpen()) {
    line("Invalid storage");
    return;
  }
  const std::unique_ptr<leveldb::Iterator> it = index_db_->NewIterator(false);
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (state.load() != AsyncWorker::State::kRunning) {
      line("interrupted");
      return;
    }
    const leveldb::Slice value = it->value();
    if (!IndexEntry::Decode(std::string_view(value.data(), value.size())).IsSuccessful()) {
      Log(Level::kDebug, log_tag_, [&] {
        return StorageLogLine("DetectKtzFormat").Arg(self).Text("Old entry found - " + it->key().ToString());
      });
      return;
    }
  }
  // A scan that a read error ended saw only part of the index.
  const leveldb::Status status = it->status();
  if (!status.ok()) {
    Log(Level::kDebug, log_tag_, [&] {
      return StorageLogLine("DetectKtzFormat").Arg(self).Text("Scan failed").Field("status", status.ToString());
    });
    return;
  }
  line("Success");
  if (!IsReadOnly()) {
    CreateKtzMarker(Files(), Directory(), log_tag_);
  }
}

CacheError OnDiskStorage::FinalizeTemporaryFiles() {
  const void* self = this;
  const auto start = std::chrono::steady_clock::now();
  StorageResult<std::vector<std::string>> listed = archive_manager_->GetTemporaryArchives();
  if (!listed.IsSuccessful()) {
    const CacheError& error = listed.GetError();
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("FinalizeTemporaryFiles")
          .Arg(self)
          .Text("Failed to get temporary archives list")
          .Field("error", error);
    });
    return error;
  }
  const std::vector<std::string>& temporaries = listed.GetResult();
  if (temporaries.empty()) {
    return CacheError();
  }
  Log(Level::kInfo, log_tag_, [&] {
    return StorageLogLine("FinalizeTemporaryFiles")
        .Arg(self)
        .Text("Found temporary files")
        .Field("archives_found", std::to_string(temporaries.size()))
        .Field("scan_time", Milliseconds(start));
  });
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
  for (const std::string& file : temporaries) {
    const Finalized outcome = FinalizeTemporaryArchive(file);
    if (outcome == Finalized::kDiscarded) {
      // Whether the removal works or not, the file can never be indexed.
      Files().RemoveFile(file);
      ++removed;
    } else if (outcome == Finalized::kFailed) {
      ++failed;
    }
  }
  Log(Level::kInfo, log_tag_, [&] {
    return StorageLogLine("FinalizeTemporaryFiles")
        .Arg(self)
        .Text("Finalized temporary files")
        .Field("removed_archives", std::to_string(removed))
        .Field("failed_archives", std::to_string(failed))
        .Field("time_taken", Milliseconds(start));
  });
  return CacheError(StorageStatus::kRepaired, "Finalized temporary files");
}

OnDiskStorage::Finalized OnDiskStorage::FinalizeTemporaryArchive(const std::string& file) {
  const void* self = this;
  const auto warn = [&](const char* text, const CacheError& status) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("FinalizeTemporaryFiles").Arg(self).Arg(file).Text(text).Field("status", status);
    });
  };
  // The reader and its file close when this function returns, before a
  // discarded file is removed.
  std::shared_ptr<FileHandle> handle;
  CacheError status = Files().OpenFile(file, handle);
  if (status.code == StorageStatus::kOk && !handle) {
    status = CacheError(StorageStatus::kIOError, "No file handle");
  }
  if (status.code != StorageStatus::kOk) {
    warn("Archive open error", status);
    return Finalized::kDiscarded;
  }
  std::unique_ptr<Archive> archive;
  status = Archive::Open(std::move(handle), archive);
  if (status.code != StorageStatus::kOk) {
    warn("Archive parse error", status);
    return Finalized::kDiscarded;
  }
  std::string key;
  status = archive->ReadKey(key);
  if (status.code != StorageStatus::kOk) {
    warn("Failed to retrieve key", status);
    return Finalized::kDiscarded;
  }
  // The footer's sizes are outside input: an archive whose value block does
  // not check out would be indexed with a made-up size.
  if (!archive->IsConsistent()) {
    warn("Archive parse error", CacheError(StorageStatus::kCorrupted, "Archive is damaged"));
    return Finalized::kDiscarded;
  }
  // A store writes its archive before the one index write that makes it
  // the key's value: with an entry present, this archive is a value whose
  // store never completed, and the entry stays the key's value.
  if (index_db_->Find(key, false)) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("FinalizeTemporaryFiles").Arg(self).Arg(key).Arg(file).Text("Key has a newer entry");
    });
    return Finalized::kDiscarded;
  }
  const std::string index_path = archive_manager_->GetIndexPath(file, true);
  if (index_path.empty()) {
    Log(Level::kError, log_tag_, [&] {
      return StorageLogLine("FinalizeTemporaryFiles").Arg(self).Arg(file).Text("Failed to retrieve index path");
    });
    return Finalized::kFailed;
  }
  const std::int64_t expiry = archive->GetExpiry();
  const std::uint32_t value_size = archive->GetValueBlockSize() - 4;
  const StorageResult<IndexEntry> entry =
      IndexEntry::Encode(IndexEntry::kArchived, expiry, value_size, index_path, archive->GetWriteTag());
  if (!entry.IsSuccessful()) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("FinalizeTemporaryFiles")
          .Arg(self)
          .Arg(key)
          .Arg(file)
          .Text("Can't create IndexEntry")
          .Field("entry_response.GetError( )", entry.GetError());
    });
    return Finalized::kFailed;
  }
  archive.reset();
  std::string final_path;
  status = archive_manager_->FinalizeTemporaryArchive(file, final_path);
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("FinalizeTemporaryFiles")
          .Arg(self)
          .Arg(key)
          .Arg(file)
          .Arg(final_path)
          .Text("Failed to promote temporary archive")
          .Field("status", status);
    });
    return Finalized::kFailed;
  }
  status = index_db_->Put(key, entry.GetResult().Data());
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("FinalizeTemporaryFiles")
          .Arg(self)
          .Arg(key)
          .Arg(final_path)
          .Text("Failed to add index entry")
          .Field("status", status);
    });
    // Under its final name no entry would ever reach the archive, nor
    // remove it.
    Files().RemoveFile(final_path);
    return Finalized::kFailed;
  }
  const std::uint64_t size = EntryStorageSize(key, entry.GetResult());
  storage_data_size_ += size;
  AddToLru(key, static_cast<std::uint32_t>(size), expiry);
  return Finalized::kIndexed;
}

}  // namespace tesk::cache
