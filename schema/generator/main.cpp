// protoc-gen-mervane: runs beside --cpp_out and adds the packed-column decoder
// to every message of the selected packages. Usage:
//   protoc --cpp_out=DIR --plugin=protoc-gen-mervane=PATH --mervane_out=prefix=PACKAGE:DIR FILES...
#include <google/protobuf/compiler/plugin.h>

#include "schema/generator/MervaneGenerator.h"

int main(int argc, char* argv[]) {
  tesk::schema::MervaneGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
