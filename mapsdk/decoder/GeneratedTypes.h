#pragma once

namespace quellan::decoder {

/// Builds, once per process, all that protobuf otherwise builds on first use
/// for the generated message types linked into the program: the descriptor
/// of every file registered in the generated pool (the schema's, and
/// protobuf's own), and each file's reflection (descriptors, reflection
/// objects and default instances, as the generated factory hands them out).
/// Later calls return at once; calls racing the first wait for it.
///
/// protobuf cannot survive an allocation refused inside those builds: the
/// generated pool is then left half made, process-wide, and the next use of
/// a descriptor or a message's reflection may crash. So a data-store
/// server's decoder calls this before the server serves anything, and a
/// build that runs out of memory ends the process at once with one line,
/// "Building protobuf's generated types: out of memory (std::bad_alloc),
/// ending the process", and an abort, as a crash does.
void BuildGeneratedTypes() noexcept;

}  // namespace quellan::decoder
