// Read before every generated file of a batch (see schema/CMakeLists.txt), so
// deliberately without an include guard.
//
// protoc gives each generated file two file-local tables under the same
// names ("schemas", "file_default_instances"). When several generated files
// are compiled as one translation unit, each file's pair gets a name of its
// own through a counter bumped here. The protobuf headers are read first, so
// that the renaming only ever touches generated code.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/extension_set.h>
#include <google/protobuf/generated_message_reflection.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/reflection_ops.h>
#include <google/protobuf/wire_format.h>
#include <google/protobuf/wire_format_lite.h>

#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/slot/counter.hpp>

#include BOOST_PP_UPDATE_COUNTER()
#undef schemas
#undef file_default_instances
#define schemas BOOST_PP_CAT(tesk_batch_schemas_, BOOST_PP_COUNTER)
#define file_default_instances BOOST_PP_CAT(tesk_batch_default_instances_, BOOST_PP_COUNTER)
