#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The temporary files the loader's writers make beside their targets
// ("<target>.tmp<pid>-<n>", see ReplaceFile), and their removal when a run
// ends early: by SIGINT, SIGTERM or SIGHUP, through the handlers installed
// here, or by anything else, through the next run's sweep in that folder.
// The sweep removes only temporary files of names the loader writes there:
// an output folder may be shared, and other programs' files of the same
// pattern are theirs.
//
// Only one temporary file is noted at a time, besides one staged file (a
// tile's raw file, written before the tile's GeoJSON and put in place
// after it): the loader writes its files one after the other on its main
// thread.
namespace sorv::maps::ulvo {

/// "<target>.tmp<pid>-<counter>".
std::string TemporaryFileName(const std::string& target, pid_t pid, unsigned counter);

/// The process id in a name TemporaryFileName made; 0 for any other name.
pid_t TemporaryFileOwner(std::string_view name);

/// Notes `path` as the temporary file about to be made, before it is made,
/// so that a signal at any later point finds it. A path longer than the
/// note holds (4,095 bytes) is not noted.
void NoteTemporaryFile(const std::string& path);

/// The noted file was renamed or removed.
void ForgetTemporaryFile();

/// The same for a file that stays under its temporary name while other
/// files are written (StagedFile), noted apart from those.
void NoteStagedFile(const std::string& path);

/// The noted staged file was renamed or removed.
void ForgetStagedFile();

/// Installs handlers of SIGINT, SIGTERM and SIGHUP that remove the noted
/// temporary and staged files and end the process by the same signal, as the default
/// action would (so the exit status still tells the signal). A signal that
/// is ignored when this is called stays ignored: whoever started the
/// program (nohup, a shell's background job) shielded it from that signal.
void RemoveTemporaryFileOnTermination();

/// The loader's output folders, each with the names the loader writes in it.
enum class OutputFolderKind {
  /// "isa.geojson" and "data.geojson".
  kGeoData,
  /// "<tile id>-<group>.json": a level-14 tile id as the loader writes it,
  /// and a group that is a plain file-name component.
  kRawData,
};

/// Whether `name` is a file name the loader writes in a folder of `kind`.
bool IsLoaderOutputName(OutputFolderKind kind, std::string_view name);

/// Removes every entry of `folder` named by TemporaryFileName for a target
/// that IsLoaderOutputName accepts for `kind`, whatever process id it
/// carries, and answers how many went; other entries are never touched.
/// Only for a caller that holds the working folder's lock (WorkFolderLock)
/// and has not written yet: every such file is then an earlier run's. A
/// folder that cannot be read removes nothing.
std::size_t RemoveStaleTemporaryFiles(const std::string& folder, OutputFolderKind kind);

}  // namespace sorv::maps::ulvo
