#pragma once

// The standard streams a program writes to. A program started with one of
// descriptors 0, 1 and 2 closed ("loader >&-") would hand that number to
// the next file it opens, and its progress and log lines would then land in
// that file (the folder lock, an output file). Reopening the closed ones on
// "/dev/null" first keeps every later file off those numbers.
namespace sorv::maps::ulvo {

/// Opens "/dev/null" (read-only for 0, write-only for 1 and 2) on each of
/// descriptors 0, 1 and 2 that is closed; open ones stay as they are. Call
/// it first in main, before anything opens a file. False when "/dev/null"
/// could not be opened for one of them, which then stays closed.
bool OpenClosedStandardStreams();

}  // namespace sorv::maps::ulvo
