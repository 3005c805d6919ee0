/*
 * Builds relative output paths and answers small file-system questions through POSIX calls. The
 * geodata and rawdata paths go through EnsureDirectory, which makes the folder when it is absent
 * and still returns the path when that fails, so the caller learns of a failure only from the
 * stream or from a later write.
 */
#include "tools/loader/OutputFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace sorv::maps::ulvo {

std::string CacheRootPath() { return "./diskcache/"; }

std::string GeoDataPath(const std::string& file_name, std::ostream& out) {
  return EnsureDirectory(file_name, "geodata", out);
}

std::string RawDataPath(const std::string& file_name, std::ostream& out) {
  return EnsureDirectory(file_name, "rawdata", out);
}

std::string EnsureDirectory(const std::string& file_name, const std::string& folder_name, std::ostream& out) {
  const std::string folder = "./" + folder_name;
  if (!DirectoryExists(folder) && !CreateDirectoryUtf8(folder)) {
    out << "Failed to create directory: " << folder << ": " << std::strerror(errno) << '\n';
  }
  return folder + "/" + file_name;
}

bool DirectoryExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateDirectoryUtf8(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  // EEXIST counts as success, so another process making the folder after the caller's check is no
  // failure.
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool FileExceedsSize(const std::string& path, std::uint64_t limit_mib) {
  // By stat, which needs no memory: the check runs between a tile's write
  // and its count, where a stream's buffer could be refused.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  // Strictly greater: a limit of 1 gives 1 << 20 = 1048576 bytes, and a file of exactly that size
  // does not exceed it.
  return static_cast<std::uint64_t>(status.st_size) > (limit_mib << 20);
}

std::string JoinWithComma(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      joined += ',';
    }
    joined += texts[i];
  }
  return joined;
}

}  // namespace sorv::maps::ulvo
