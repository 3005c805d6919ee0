#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The temporary files the loader's writers make beside their targets
// ("<target>.tmp<pid>-<n>", see ReplaceFile), and their removal when a run
// ends early: by SIGINT, SIGTERM or SIGHUP, through the handlers installed
// here, by the loader's own abort, through RemoveNotedFiles, or by anything
// else (SIGKILL, a crash), through the next run's sweep in that folder.
// The sweep removes only temporary files of names the loader writes there:
// an output folder may be shared, and other programs' files of the same
// pattern are theirs.
//
// Only one temporary file is noted at a time, besides the staged files (a
// tile's raw file and GeoJSON file, written whole before either is put in
// place) and the undo of one placement: the loader writes its files one
// after the other on its main thread.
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

/// The number of staged files that can be noted at once.
inline constexpr int kStagedFileNotes = 3;

/// The same for a file that stays under its temporary name while other
/// files are written (StagedFile), noted apart from those: answers the note
/// to forget it by, or -1 when it could not be noted (every note taken, or
/// a path too long).
int NoteStagedFile(const std::string& path);

/// The staged file of `note` was renamed or removed; -1 does nothing.
void ForgetStagedFile(int note);

/// Notes how to undo a placement that is not finished yet: `aside`, where
/// the target's earlier file was moved, goes back over `target` by a
/// rename; with an empty `aside` (the target held nothing) `target` is
/// removed. A signal or an abort then undoes the placement as a failure
/// would. One placement at a time; a new note replaces the last.
void NotePlacementUndo(const std::string& aside, const std::string& target);

/// The placement is finished, or undone.
void ForgetPlacementUndo();

/// Removes the noted temporary and staged files and undoes the noted
/// placement, as the handlers below do; only system calls that a signal
/// handler may make. For ends that no handler sees, such as an abort.
void RemoveNotedFiles() noexcept;

/// Installs handlers of SIGINT, SIGTERM, SIGHUP and SIGABRT (an abort,
/// the process's own or a dependency's) that call RemoveNotedFiles and end the process by the same signal, as the default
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
