// The value-reader factories of AggregatedMessageReader, instantiated here once
// for every value type so that callers compile none of the reader templates.
#include <string>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/BooleanValuesFieldReader.h"
#include "mapsdk/packed/DeflateValuesFieldReader.h"
#include "mapsdk/packed/DeltaRiceValuesFieldReader.h"
#include "mapsdk/packed/Diagnostics.h"
#include "mapsdk/packed/DictionaryValueReaderWrapper.h"
#include "mapsdk/packed/FixedAutoValuesFieldReader.h"
#include "mapsdk/packed/MappedValueReader.h"
#include "mapsdk/packed/PrimitiveValuesFieldReader.h"
#include "mapsdk/packed/RiceValuesFieldReader.h"
#include "mapsdk/packed/RunLengthValueReaderWrapper.h"
#include "mervane/options.pb.h"

namespace mervane::internal {

using google::protobuf::FieldDescriptor;

namespace {
// For a field that doesn't carry the extension, protobuf returns its default instance, so the
// reference is valid either way.
const mervane::FieldOptions& PackedOptions(const FieldDescriptor* field) {
  return field->options().GetExtension(mervane::fieldOptions);
}

void WarnUnsupportedValueType(const FieldDescriptor* field) {
  std::string line = "WARNING: Unsupported field type [";
  line += FieldDescriptor::TypeName(field->type());
  line += "] or encoding for the requested C++ template type.";
  WriteDiagnosticLine(line);
}

// Has to name the same encodings as the run-length cases in WrapValueReader: it decides whether
// the base reader of a string column charges for its strings or leaves that to the wrapper.
bool IsRunLength(mervane::FieldOptions::Encoding encoding) {
  return encoding == mervane::FieldOptions::RLE_NATIVE || encoding == mervane::FieldOptions::RLE_RICE ||
         encoding == mervane::FieldOptions::RLE_FIXED_AUTO;
}

template <typename T, FieldDescriptor::Type N>
std::unique_ptr<ValueReader<T>> Native() {
  return std::make_unique<PrimitiveValuesFieldReader<T, N>>();
}
}  // namespace

// Puts the run-length or dictionary layer that the field's encoding asks for around base, the
// reader of the stored values, and takes ownership of it. For other encodings it returns null,
// which CreateValueReader reports as unsupported. That is how DELTA_RICE is refused for float,
// double, bool and string columns, which come straight here.
template <typename T>
std::unique_ptr<ValueReader<T>> AggregatedMessageReader::WrapValueReader(std::unique_ptr<ValueReader<T>> base) {
  if (base == nullptr || current_field_ == nullptr) {
    return nullptr;
  }
  // Every string column has one of these wrappers, and they charge the
  // copies of strings they hand out to the decode's budget.
  StringCharge* const charge = std::is_same_v<T, std::string> ? &string_charge_ : nullptr;
  switch (PackedOptions(current_field_).encoding()) {
    // The three differ only in how the stored values are coded. For integers CreateEncodedReader
    // has already chosen base to match; the other value types use the same base for all three.
    case mervane::FieldOptions::RLE_NATIVE:
    case mervane::FieldOptions::RLE_RICE:
    case mervane::FieldOptions::RLE_FIXED_AUTO:
      return std::make_unique<RunLengthValueReaderWrapper<T>>(std::move(base), charge);
    // Two readers work together: base reads the stored values, and a second one reads Rice-coded
    // uint32_t numbers, whatever T is.
    case mervane::FieldOptions::DICTIONARY_NATIVE:
      return std::make_unique<DictionaryValueReaderWrapper<T>>(
          std::move(base), std::make_unique<RiceValuesFieldReader<uint32_t>>(), charge);
    default:
      return nullptr;
  }
}

// Chooses the reader of an integer column by its encoding. N matters only for the native form; the
// Rice, fixed-auto and delta readers depend on T alone, so an int32 and a sint32 column with
// RLE_RICE get the same reader. *out stays null when the encoding or its options can't be used.
template <typename T, FieldDescriptor::Type N>
void AggregatedMessageReader::CreateEncodedReader(std::unique_ptr<ValueReader<T>>* out) {
  out->reset();
  if (current_field_ == nullptr) {
    return;
  }
  const mervane::FieldOptions& options = PackedOptions(current_field_);
  switch (options.encoding()) {
    case mervane::FieldOptions::RLE_NATIVE:
    case mervane::FieldOptions::DICTIONARY_NATIVE:
      *out = WrapValueReader<T>(Native<T, N>());
      return;
    case mervane::FieldOptions::RLE_RICE:
      *out = WrapValueReader<T>(std::make_unique<RiceValuesFieldReader<T>>());
      return;
    case mervane::FieldOptions::RLE_FIXED_AUTO:
      *out = WrapValueReader<T>(std::make_unique<FixedAutoValuesFieldReader<T>>());
      return;
    // The delta reader is complete by itself and is not wrapped; WrapValueReader would return null
    // for this encoding. With a stride of 2, values 0, 2, 4 belong to one component and 1, 3, 5 to
    // the other.
    case mervane::FieldOptions::DELTA_RICE:
      // Components are taken modulo the stride, so 0 has no meaning.
      if (options.delta_stride() == 0 || options.delta_stride() > static_cast<uint32_t>(INT32_MAX)) {
        // The upper bound keeps the cast to int32_t below from turning negative. The null left in
        // *out makes CreateValueReader fail with its warning.
        return;
      }
      *out = std::make_unique<DeltaRiceValuesFieldReader<T>>(GetDeltaResetPoints(),
                                                             static_cast<int32_t>(options.delta_stride()));
      return;
    default:
      return;
  }
}

// Makes and starts the reader for the values of the current column. T must fit the field's
// declared type: asking for int32_t on a TYPE_UINT32 field matches no branch, so it warns and
// returns false. The new reader works on stream_ and, for strings, on string_charge_, so it must
// not outlive this object.
template <typename T>
bool AggregatedMessageReader::CreateValueReader(std::unique_ptr<ValueReader<T>>* out) {
  out->reset();
  if (stream_ == nullptr || current_field_ == nullptr) {
    return false;
  }
  std::unique_ptr<ValueReader<T>> reader;
  const FieldDescriptor::Type type = current_field_->type();
  // The branches have to be if constexpr: the encoded readers are meant for integers and
  // BooleanValuesFieldReader for bool, so each T may compile only its own branch. Within a branch
  // at most one type test holds.
  if constexpr (std::is_same_v<T, uint32_t>) {
    if (type == FieldDescriptor::TYPE_FIXED32) CreateEncodedReader<T, FieldDescriptor::TYPE_FIXED32>(&reader);
    if (type == FieldDescriptor::TYPE_UINT32) CreateEncodedReader<T, FieldDescriptor::TYPE_UINT32>(&reader);
    if (type == FieldDescriptor::TYPE_ENUM) CreateEncodedReader<T, FieldDescriptor::TYPE_ENUM>(&reader);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    if (type == FieldDescriptor::TYPE_INT32) CreateEncodedReader<T, FieldDescriptor::TYPE_INT32>(&reader);
    if (type == FieldDescriptor::TYPE_SFIXED32) CreateEncodedReader<T, FieldDescriptor::TYPE_SFIXED32>(&reader);
    if (type == FieldDescriptor::TYPE_SINT32) CreateEncodedReader<T, FieldDescriptor::TYPE_SINT32>(&reader);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    if (type == FieldDescriptor::TYPE_UINT64) CreateEncodedReader<T, FieldDescriptor::TYPE_UINT64>(&reader);
    if (type == FieldDescriptor::TYPE_FIXED64) CreateEncodedReader<T, FieldDescriptor::TYPE_FIXED64>(&reader);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (type == FieldDescriptor::TYPE_INT64) CreateEncodedReader<T, FieldDescriptor::TYPE_INT64>(&reader);
    if (type == FieldDescriptor::TYPE_SFIXED64) CreateEncodedReader<T, FieldDescriptor::TYPE_SFIXED64>(&reader);
    if (type == FieldDescriptor::TYPE_SINT64) CreateEncodedReader<T, FieldDescriptor::TYPE_SINT64>(&reader);
  } else if constexpr (std::is_same_v<T, float>) {
    if (type == FieldDescriptor::TYPE_FLOAT) reader = WrapValueReader<T>(Native<T, FieldDescriptor::TYPE_FLOAT>());
  } else if constexpr (std::is_same_v<T, double>) {
    if (type == FieldDescriptor::TYPE_DOUBLE) reader = WrapValueReader<T>(Native<T, FieldDescriptor::TYPE_DOUBLE>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (type == FieldDescriptor::TYPE_BOOL) reader = WrapValueReader<T>(std::make_unique<BooleanValuesFieldReader>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The values of a run-length column are charged by the reader that makes
    // them, before it copies their bytes, and the wrapper charges only the
    // further copies of a run. A dictionary's entries are the column's own
    // bytes: only the copies it hands out are charged.
    const bool runs = IsRunLength(PackedOptions(current_field_).encoding());
    // Take a string that occurs three times in a row. In a run-length column the base reader
    // charges the first copy and the wrapper the other two; in a dictionary column the null charge
    // here leaves all three to the wrapper.
    StringCharge* const charge = runs ? &string_charge_ : nullptr;
    // String columns are inflated whole when the reader is started, while bytes columns are read
    // without that step. The encoding's wrapper goes around either.
    if (type == FieldDescriptor::TYPE_STRING) {
      reader = WrapValueReader<T>(std::make_unique<DeflateValuesFieldReader>(charge));
    }
    if (type == FieldDescriptor::TYPE_BYTES) {
      reader = WrapValueReader<T>(std::make_unique<PrimitiveValuesFieldReader<T, FieldDescriptor::TYPE_BYTES>>(charge));
    }
  }
  // Null stands for a type that doesn't fit T, an encoding without a reader for it, or an unusable
  // delta stride; all get the same warning.
  if (reader == nullptr) {
    WarnUnsupportedValueType(current_field_);
    return false;
  }
  *out = std::move(reader);
  // Reading starts at the stream's present position, so the parent mapping must already have been
  // consumed. *out is set before Init runs, so a false result can come with a non-null reader: go
  // by the result, not the pointer.
  return (*out)->Init(stream_.get(), ColumnRemainder());
}

// The cast brings back negative enum numbers: 4294967295 becomes -1.
std::unique_ptr<ValueReader<EnumValue>> MakeEnumValueReader(std::unique_ptr<ValueReader<uint32_t>> inner) {
  return std::make_unique<MappedValueReader>(
      std::move(inner), [](uint32_t number) { return EnumValue{static_cast<int32_t>(number)}; });
}

// The template bodies are visible only in this file, so a value type that other files ask for must
// be listed here or the program won't link.
#define TESK_PACKED_VALUE_TYPE(T)                                                     \
  template bool AggregatedMessageReader::CreateValueReader<T>(std::unique_ptr<ValueReader<T>>*); \
  template std::unique_ptr<ValueReader<T>> AggregatedMessageReader::WrapValueReader<T>(std::unique_ptr<ValueReader<T>>);
// EnumValue is not in the list because enum columns are read as uint32_t and converted by
// MakeEnumValueReader. The second list below pairs each integer type with the field types that
// CreateValueReader tests for it, and the two must be kept in step.
TESK_PACKED_VALUE_TYPE(uint32_t)
TESK_PACKED_VALUE_TYPE(int32_t)
TESK_PACKED_VALUE_TYPE(uint64_t)
TESK_PACKED_VALUE_TYPE(int64_t)
TESK_PACKED_VALUE_TYPE(float)
TESK_PACKED_VALUE_TYPE(double)
TESK_PACKED_VALUE_TYPE(bool)
TESK_PACKED_VALUE_TYPE(std::string)
#undef TESK_PACKED_VALUE_TYPE

#define TESK_PACKED_ENCODED(T, N) \
  template void AggregatedMessageReader::CreateEncodedReader<T, FieldDescriptor::N>(std::unique_ptr<ValueReader<T>>*);
TESK_PACKED_ENCODED(uint32_t, TYPE_FIXED32)
TESK_PACKED_ENCODED(uint32_t, TYPE_UINT32)
TESK_PACKED_ENCODED(uint32_t, TYPE_ENUM)
TESK_PACKED_ENCODED(int32_t, TYPE_INT32)
TESK_PACKED_ENCODED(int32_t, TYPE_SFIXED32)
TESK_PACKED_ENCODED(int32_t, TYPE_SINT32)
TESK_PACKED_ENCODED(uint64_t, TYPE_UINT64)
TESK_PACKED_ENCODED(uint64_t, TYPE_FIXED64)
TESK_PACKED_ENCODED(int64_t, TYPE_INT64)
TESK_PACKED_ENCODED(int64_t, TYPE_SFIXED64)
TESK_PACKED_ENCODED(int64_t, TYPE_SINT64)
#undef TESK_PACKED_ENCODED

}  // namespace mervane::internal
