#include "mapsdk/packed/ParseColumnarByReflection.h"

#include <new>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/Diagnostics.h"
#include "mapsdk/packed/ReflectionFieldDecoder.h"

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
                               google::protobuf::MessageFactory* factory) {
  if (message == nullptr || factory == nullptr) {
    return false;
  }
  try {
    internal::AggregatedMessageReader reader(data, size, message->GetDescriptor());
    internal::ParentMessages parents;
    parents.reserve(1);
    KeepCallersMessage keep{parents};
    parents.emplace_back(message);
    return internal::ReadFieldsIntoParentMessages(reader, factory, message->GetArena(), parents);
  } catch (const std::bad_alloc&) {
    internal::WriteDiagnosticLine(internal::kOutOfMemoryLine);
    return false;
  }
}

}  // namespace mervane
