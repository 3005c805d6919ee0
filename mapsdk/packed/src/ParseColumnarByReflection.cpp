/*
 * Decodes packed data into a message known only by its descriptor. The message becomes the single
 * parent of the top level, and ReadFieldsIntoParentMessages fills it and everything below. Running
 * out of memory is noted and returned as false, and a failed decode can leave the message partly
 * filled.
 */
#include "mapsdk/packed/ParseColumnarByReflection.h"

#include <new>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/DecodeOutOfMemory.h"
#include "mapsdk/packed/Diagnostics.h"
#include "mapsdk/packed/ReflectionFieldDecoder.h"
#include "mapsdk/packed/src/SharedBudgetScope.h"
#include "platform/core/thread/OutOfMemory.h"

namespace mervane {

namespace {
// The caller keeps its message whatever way the decode ends.
struct KeepCallersMessage {
  internal::ParentMessages& parents;
  ~KeepCallersMessage() {
    for (auto& parent : parents) {
      (void)parent.release();
    }
  }
};
}  // namespace

bool ParseColumnarByReflection(google::protobuf::Message* message, const char* data, int size,
                               google::protobuf::MessageFactory* factory, DecodeBudget* budget) {
  if (message == nullptr || factory == nullptr) {
    return false;
  }
  // Without a budget of its own the decode keeps the caller's scope.
  const internal::SharedBudgetScope scope(budget != nullptr ? budget : internal::SharedBudgetScope::Current());
  try {
    internal::AggregatedMessageReader reader(data, size, message->GetDescriptor());
    internal::ParentMessages parents;
    parents.reserve(1);
    // Declared after parents, so it is destroyed first: it releases the caller's pointer before
    // the vector's elements go and would delete it.
    KeepCallersMessage keep{parents};
    parents.emplace_back(message);
    return internal::ReadFieldsIntoParentMessages(reader, factory, message->GetArena(), parents);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    internal::NoteDecodeOutOfMemory();
    return false;
  }
}

}  // namespace mervane
