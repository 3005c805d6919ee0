// The process that the read-only recovery test kills: it writes inline
// index records into a new index database and stops where a killed writer
// leaves records that only the write-ahead logs hold, then prints
// "ready <records written>" and waits for its kill.
//
// Usage: index_log_writer <folder> log|flush|table
//   log    every record only in the log, no table written yet;
//   flush  the memory table is being flushed: the older log beside the
//          newer one, no table file yet;
//   table  as flush, with the table written whole but not yet listed in
//          the manifest.
// Record i has the key "key<i>" and the payload of RecordPayload(i).

#include <unistd.h>

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/options.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/cache/optimized/IndexEntry.h"
#include "platform/cache/optimized/tests/tools/IndexLogWriterRecords.h"

namespace {

namespace records = tesk::test::index_log_writer;

enum class Stop { kLog, kFlush, kTable };

/// Never returns: the test kills the process. The bound only keeps a writer
/// that outlives its test from waiting for ever.
[[noreturn]] void WaitForKill() {
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::_Exit(4);
}

/// The flush reached the stop point.
std::atomic<bool> flushing{false};
/// Write-ahead logs created: the first at the open, the next when the
/// memory table is full.
std::atomic<int> logs_created{0};

bool EndsWith(const std::string& name, const char* end) {
  const std::string ending(end);
  return name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

/// A table file whose sync reaches the disk and then never returns.
class StallAfterSync : public leveldb::WritableFile {
 public:
  explicit StallAfterSync(leveldb::WritableFile* file) : file_(file) {}
  leveldb::Status Append(const leveldb::Slice& data) override { return file_->Append(data); }
  leveldb::Status Close() override { return file_->Close(); }
  leveldb::Status Flush() override { return file_->Flush(); }
  leveldb::Status Sync() override {
    const leveldb::Status status = file_->Sync();
    flushing = true;
    WaitForKill();
    return status;
  }

 private:
  std::unique_ptr<leveldb::WritableFile> file_;
};

/// Holds the database's first memory-table flush at the chosen point.
class StallingEnv : public leveldb::EnvWrapper {
 public:
  explicit StallingEnv(Stop stop) : leveldb::EnvWrapper(leveldb::Env::Default()), stop_(stop) {}

  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override {
    if (EndsWith(name, ".log")) {
      ++logs_created;
    }
    if (!EndsWith(name, ".ldb") || stop_ == Stop::kLog) {
      return target()->NewWritableFile(name, result);
    }
    if (stop_ == Stop::kFlush) {
      flushing = true;
      WaitForKill();
    }
    leveldb::WritableFile* file = nullptr;
    const leveldb::Status status = target()->NewWritableFile(name, &file);
    *result = status.ok() ? new StallAfterSync(file) : nullptr;
    return status;
  }

 private:
  Stop stop_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> log|flush|table\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[2];
  const Stop stop = mode == "log" ? Stop::kLog : mode == "flush" ? Stop::kFlush : Stop::kTable;
  StallingEnv env(stop);
  // As the cache writes a storage that has no size limit.
  leveldb::Options options;
  options.create_if_missing = true;
  options.env = &env;
  options.write_buffer_size = records::kWriteBufferSize;
  leveldb::DB* opened = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, argv[1], &opened);
  if (!status.ok()) {
    std::fprintf(stderr, "index_log_writer: %s\n", status.ToString().c_str());
    return 3;
  }
  // Never closed: the kill comes first.
  leveldb::DB* db = opened;
  int written = 0;
  const auto put = [&] {
    const auto record = tesk::cache::IndexEntry::Encode(tesk::cache::IndexEntry::kInline, records::kNoExpiry, 0,
                                                        records::RecordPayload(written));
    const std::string_view bytes = record.GetResult().Data();
    if (!db->Put(leveldb::WriteOptions(), records::RecordKey(written), leveldb::Slice(bytes.data(), bytes.size()))
             .ok()) {
      std::_Exit(3);
    }
    ++written;
  };
  if (stop == Stop::kLog) {
    while (written < records::kLogOnlyRecords) {
      put();
    }
  } else {
    // Fill the memory table until the database moves to a new log, wait
    // for the flush to reach the stop, then add some records that only the
    // newer log holds (too few to fill its memory table, which would wait
    // for the stalled flush).
    while (logs_created < 2) {
      put();
    }
    while (!flushing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int more = 0; more < records::kRecordsAfterFlush; ++more) {
      put();
    }
  }
  const std::string line = "ready " + std::to_string(written) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return 3;
  }
  WaitForKill();
}
