#include "tools/loader/GeoJsonAppender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "platform/core/thread/OutOfMemory.h"
#include "tools/loader/JsonTeardown.h"

namespace sorv::maps::ulvo {
namespace {

using nlohmann::json;

// In a dump(4) of an object, a line that starts with exactly four spaces and
// a quote is one of its own members, and one that starts with four spaces
// and "]" closes an array member: deeper lines have eight spaces or more, and
// strings never hold a raw line end. So both texts below occur once per
// collection, the first at the "features" member, the second, searched from
// there, at the end of its array.
constexpr std::string_view kAppenderFeaturesMember = "\n    \"features\": ";
constexpr std::string_view kAppenderArrayEnd = "\n    ]";
// A collection holding only "features" renders as this head, the elements and
// this tail.
constexpr std::string_view kAppenderWrapperHead = "{\n    \"features\": [\n";
constexpr std::string_view kAppenderWrapperTail = "\n    ]\n}";

struct AppenderSplice {
  std::size_t offset;
  bool features_empty;
};

std::optional<AppenderSplice> FindAppenderSplice(std::string_view text) {
  const std::size_t member = text.find(kAppenderFeaturesMember);
  if (member == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t array = member + kAppenderFeaturesMember.size();
  if (text.substr(array, 2) == "[]") {
    return AppenderSplice{array + 1, true};
  }
  if (text.substr(array, 1) != "[") {
    return std::nullopt;
  }
  const std::size_t end = text.find(kAppenderArrayEnd, array);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  return AppenderSplice{end, false};
}

// The elements of `features` as a collection's dump(4) renders them inside
// its "features" array: each indented for depth two, separated by ",\n",
// without the line end before the closing "]". An element's text depends
// only on its depth, not on its neighbours. Empty for no elements.
std::string AppenderElementsText(json features) {
  if (features.empty()) {
    return {};
  }
  JsonScopeRelease features_release(features);
  json wrapper = json::object();
  JsonScopeRelease wrapper_release(wrapper);
  json& slot = wrapper["features"];
  slot = std::move(features);
  std::string text = wrapper.dump(4, ' ', false, json::error_handler_t::strict);
  text.erase(text.size() - kAppenderWrapperTail.size());
  text.erase(0, kAppenderWrapperHead.size());
  return text;
}

class AppenderFd {
 public:
  explicit AppenderFd(int fd) : fd_(fd) {}
  ~AppenderFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  AppenderFd(const AppenderFd&) = delete;
  AppenderFd& operator=(const AppenderFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadAllAt(int fd, std::string& out, std::size_t length, off_t offset) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out.data() + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool GeoJsonAppender::FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified_sec == other.modified_sec && modified_nsec == other.modified_nsec &&
         changed_sec == other.changed_sec && changed_nsec == other.changed_nsec;
}

namespace {

template <class Stamp>
Stamp AppenderStampOf(const struct stat& status) {
  Stamp stamp;
  stamp.device = static_cast<std::uint64_t>(status.st_dev);
  stamp.inode = static_cast<std::uint64_t>(status.st_ino);
  stamp.size = static_cast<std::int64_t>(status.st_size);
  stamp.modified_sec = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  stamp.modified_nsec = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  stamp.changed_sec = static_cast<std::int64_t>(status.st_ctim.tv_sec);
  stamp.changed_nsec = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
  return stamp;
}

}  // namespace

std::optional<GeoJsonAppender::FileStamp> GeoJsonAppender::StampOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return AppenderStampOf<FileStamp>(status);
}

bool GeoJsonAppender::Matches(int fd, const Written& written) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !(AppenderStampOf<FileStamp>(status) == written.stamp)) {
    return false;
  }
  std::string tail;
  return ReadAllAt(fd, tail, written.tail.size(), static_cast<off_t>(written.splice)) && tail == written.tail;
}

void GeoJsonAppender::Remember(const std::string& path, std::string_view text) noexcept {
  try {
    Expect(path, text);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    // Called once the file is written: not remembering it only costs the
    // next append its shortcut (it reads the file back instead).
    Forget(path);
    return;
  }
  Placed(path);
}

void GeoJsonAppender::Expect(const std::string& path, std::string_view text) {
  expected_.reset();
  const std::optional<AppenderSplice> splice = FindAppenderSplice(text);
  if (!splice) {
    return;
  }
  // The map's entry is made now, so that Placed only fills it.
  written_.try_emplace(path);
  expected_.emplace();
  expected_->path = path;
  expected_->written =
      Written{FileStamp{}, splice->offset, splice->features_empty, std::string(text.substr(splice->offset))};
  expected_->size = text.size();
}

void GeoJsonAppender::Placed(const std::string& path) noexcept {
  const auto found = written_.find(path);
  const std::optional<FileStamp> stamp = StampOf(path);
  if (found == written_.end() || !expected_ || expected_->path != path || !stamp ||
      stamp->size != static_cast<std::int64_t>(expected_->size)) {
    Forget(path);
    return;
  }
  found->second = std::move(expected_->written);
  found->second.stamp = *stamp;
  expected_.reset();
}

void GeoJsonAppender::Forget(const std::string& path) noexcept {
  written_.erase(path);
  if (expected_ && expected_->path == path) {
    expected_.reset();
  }
}

std::optional<ReplaceFileResult> GeoJsonAppender::Append(const std::string& path,
                                                         const std::function<json()>& features) {
  StagedFile staged;
  std::optional<ReplaceFileResult> result = Append(path, features, staged);
  if (!result || *result != ReplaceFileResult::kReplaced) {
    return result;
  }
  if (!staged.Place()) {
    const int reason = errno;
    Forget(path);
    errno = reason;
    return ReplaceFileResult::kWriteFailed;
  }
  Placed(path);
  return result;
}

std::optional<ReplaceFileResult> GeoJsonAppender::Append(const std::string& path,
                                                         const std::function<json()>& features, StagedFile& staged) {
  expected_.reset();
  const auto found = written_.find(path);
  if (found == written_.end()) {
    return std::nullopt;
  }
  const Written& written = found->second;
  const AppenderFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0 || !Matches(file.get(), written)) {
    written_.erase(found);
    return std::nullopt;
  }

  json built = features();
  JsonScopeRelease built_release(built);
  const std::string elements = AppenderElementsText(std::move(built));
  // What follows the kept head, and the array's end and closing bytes in the
  // new file.
  std::string rest;
  Expected expected{path, Written{FileStamp{}, written.splice, written.features_empty, written.tail}, 0};
  if (!elements.empty() && written.features_empty) {
    // "[" + "]..." becomes "[\n" + elements + "\n    ]...".
    expected.written.tail = "\n    " + written.tail;
    rest = "\n" + elements;
  } else if (!elements.empty()) {
    rest = ",\n" + elements;
  }
  expected.written.splice += rest.size();
  expected.written.features_empty = written.features_empty && elements.empty();
  expected.size = expected.written.splice + expected.written.tail.size();
  rest += expected.written.tail;

  const ReplaceFileResult result = staged.StageKeepingHead(path, file.get(), written.splice, rest);
  if (result != ReplaceFileResult::kReplaced) {
    const int reason = errno;
    written_.erase(found);
    errno = reason;
    return result;
  }
  expected_ = std::move(expected);
  return result;
}

}  // namespace sorv::maps::ulvo
