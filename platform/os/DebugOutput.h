#pragma once

namespace tesk::os {

/// Receives each piece of text written to the debugger output.
using DebugOutputSink = void (*)(const char* text);

/// Writes one piece of text to the debugger output. Linux has no debugger
/// stream, so by default the text goes nowhere; a sink installed with
/// SetDebugOutputSink receives it instead.
void OutputDebugText(const char* text);

/// Installs a sink for the debugger output (nullptr restores the default,
/// which writes nothing) and returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace tesk::os
