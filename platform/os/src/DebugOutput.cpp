/*
 * Holds the process-wide sink in an atomic pointer, loaded once per write so the null check and
 * call agree.
 */
#include "platform/os/DebugOutput.h"

#include <atomic>

namespace tesk::os {
namespace {
std::atomic<DebugOutputSink> g_sink{nullptr};
}  // namespace

void OutputDebugText(const char* text) {
  if (auto sink = g_sink.load(std::memory_order_acquire); sink && text) {
    sink(text);
  }
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  return g_sink.exchange(sink, std::memory_order_acq_rel);
}

}  // namespace tesk::os
