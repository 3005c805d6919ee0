#pragma once

namespace sorv::maps::ulvo {

/// Makes the calling thread the run's own and installs the process's
/// terminate handler. The JSON documents the run writes free their nested
/// values through a work list of their own, so a document dropped while
/// memory is spent (as the unwinding of a conversion that ran out does) can
/// throw out of its destructor and end the process. The handler first
/// removes the files the run was writing (RemoveNotedFiles: its staged and
/// temporary files, and a placement half done is undone), as the signal
/// handlers do, since no handler sees an abort; then an end on the run's
/// own thread for out of memory writes "loader: out of memory
/// (std::bad_alloc) while the run gave back its memory, ending the process"
/// to standard error and aborts, and any other end goes on to the handler
/// that was installed before. Call it once, from main, before any thread
/// starts.
void InstallRunTermination();

}  // namespace sorv::maps::ulvo
