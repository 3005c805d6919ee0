#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The loader's folders below the working directory, the probe that makes an
// output folder before a file goes into it, and the size guard of the
// GeoJSON files.
//
//   cache root   "./diskcache/"  the map engine's caches
//   GeoJSON      "./geodata"     "isa.geojson", "data.geojson"
//   raw JSON     "./rawdata"     one file per tile and layer group
//
// A folder that cannot be made is only reported; the path is returned all
// the same and the writer that opens it reports its own failure. Everything
// here runs on the loader's main thread.
namespace sorv::maps::ulvo {

/// "./diskcache/"; no folder is made for it here.
std::string CacheRootPath();

/// EnsureDirectory(file_name, "geodata", out).
std::string GeoDataPath(const std::string& file_name, std::ostream& out);

/// EnsureDirectory(file_name, "rawdata", out).
std::string RawDataPath(const std::string& file_name, std::ostream& out);

/// Makes "./<folder_name>" when it is missing, printing "Failed to create
/// directory: ./<folder_name>: " and the system's reason to `out` when that
/// fails, and answers
/// "./<folder_name>/<file_name>" either way. Probed at every call.
std::string EnsureDirectory(const std::string& file_name, const std::string& folder_name, std::ostream& out);

/// Whether `path` names a directory (following links).
bool DirectoryExists(const std::string& path);

/// Makes the directory (mode 0755 less the umask); true also when an entry
/// of that name exists already, whatever its kind.
bool CreateDirectoryUtf8(const std::string& path);

/// True when the file is larger than `limit_mib` × 1,048,576 bytes; a path
/// that names no regular file is not too large. Needs no memory.
bool FileExceedsSize(const std::string& path, std::uint64_t limit_mib);

/// The texts joined by "," with no spaces; "" for none.
std::string JoinWithComma(const std::vector<std::string>& texts);

}  // namespace sorv::maps::ulvo
