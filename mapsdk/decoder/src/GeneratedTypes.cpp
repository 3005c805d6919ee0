#include "mapsdk/decoder/GeneratedTypes.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/message.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace quellan::decoder {

namespace {

constexpr const char* kGeneratedTypesWhere = "Building protobuf's generated types";

// The reflection of `type` and of the types nested in it.
void BuildTypeReflection(google::protobuf::MessageFactory& factory, const google::protobuf::Descriptor& type) {
  if (const google::protobuf::Message* prototype = factory.GetPrototype(&type)) {
    static_cast<void>(prototype->GetReflection());
  }
  for (int i = 0; i < type.nested_type_count(); ++i) {
    BuildTypeReflection(factory, *type.nested_type(i));
  }
}

void BuildAllGeneratedTypes() {
  // Every file the generated pool can build: each registers at static
  // initialisation, whether or not the program names one of its types.
  std::vector<std::string> names;
  google::protobuf::DescriptorPool::internal_generated_database()->FindAllFileNames(&names);
  const google::protobuf::DescriptorPool& pool = *google::protobuf::DescriptorPool::generated_pool();
  google::protobuf::MessageFactory& factory = *google::protobuf::MessageFactory::generated_factory();
  for (const std::string& name : names) {
    const google::protobuf::FileDescriptor* file = pool.FindFileByName(name);
    if (file == nullptr) {
      continue;
    }
    for (int i = 0; i < file->message_type_count(); ++i) {
      BuildTypeReflection(factory, *file->message_type(i));
    }
  }
}

bool GeneratedTypesBuiltOrEnded() noexcept {
  try {
    BuildAllGeneratedTypes();
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    tesk::thread::EndProcessOutOfMemory(kGeneratedTypesWhere);
  } catch (...) {
    // Nothing else is known to come out of protobuf; should it, the pool is
    // no more to be trusted than after out of memory.
    try {
      const std::string line =
          std::string(kGeneratedTypesWhere) + ": " + tesk::thread::DescribeException(std::current_exception()) + ", ending the process\n";
      std::fputs(line.c_str(), stderr);
    } catch (...) {
      tesk::thread::EndProcessOutOfMemory(kGeneratedTypesWhere);
    }
    std::abort();
  }
  return true;
}

}  // namespace

void BuildGeneratedTypes() noexcept {
  // Never throws: a first build either completes or ends the process.
  static const bool built = GeneratedTypesBuiltOrEnded();
  static_cast<void>(built);
}

}  // namespace quellan::decoder
