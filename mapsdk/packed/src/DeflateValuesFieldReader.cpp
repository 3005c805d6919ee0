#include "mapsdk/packed/DeflateValuesFieldReader.h"

#include <google/protobuf/io/coded_stream.h>
#include <zlib.h>

namespace mervane::internal {

using google::protobuf::io::CodedInputStream;

DeflateValuesFieldReader::DeflateValuesFieldReader(StringCharge* charge) : inner_(charge) {}

DeflateValuesFieldReader::~DeflateValuesFieldReader() = default;

bool DeflateValuesFieldReader::Init(CodedInputStream* stream, int length) {
  if (!Inflate(stream, length)) {
    return false;
  }
  return inner_.Init(inflated_stream_.get(), inflated_size_);
}

// Before a successful Init the inner reader has no stream: it reads
// nothing and is at its end.
bool DeflateValuesFieldReader::Next(std::string* out) { return inner_.Next(out); }

bool DeflateValuesFieldReader::Read(std::string* out, int count) { return inner_.Read(out, count); }

bool DeflateValuesFieldReader::AtEnd() { return inner_.AtEnd(); }

bool DeflateValuesFieldReader::Inflate(CodedInputStream* stream, int length) {
  if (length < 0) {
    return false;
  }
  const CodedInputStream::Limit limit = stream->PushLimit(length);
  const auto fail = [&] {
    stream->PopLimit(limit);
    return false;
  };
  int uncompressed_size;
  if (!stream->ReadVarintSizeAsInt(&uncompressed_size)) {
    return fail();
  }
  const int compressed_size = stream->BytesUntilLimit();
  if (compressed_size < 0) {
    return fail();
  }
  // zlib expands at most ~1032:1, so a larger size is a lie; refuse it before
  // allocating what it asks for.
  if (uncompressed_size > kMaxExpansion * compressed_size) {
    return fail();
  }
  const void* data = nullptr;
  int available = 0;
  if (compressed_size > 0 &&
      (!stream->GetDirectBufferPointer(&data, &available) || available < compressed_size)) {
    return fail();
  }
  // One spare byte: zlib wants a real buffer even for an empty output.
  inflated_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(uncompressed_size) + 1);
  uLongf produced = static_cast<uLongf>(uncompressed_size);
  const int result = uncompress(inflated_.get(), &produced, static_cast<const Bytef*>(data),
                                static_cast<uLong>(compressed_size));
  if (result != Z_OK || produced != static_cast<uLongf>(uncompressed_size)) {
    return fail();
  }
  if (!stream->Skip(compressed_size)) {
    return fail();
  }
  inflated_size_ = uncompressed_size;
  inflated_stream_ = std::make_unique<CodedInputStream>(inflated_.get(), inflated_size_);
  stream->PopLimit(limit);
  return true;
}

}  // namespace mervane::internal
