/*
 * Writes the layers of one loaded tile as a single JSON document, a FeatureCollection with one
 * object per converted layer. Convert gets each layer's protobuf message from ExtractLayerMessage,
 * has LayerToJson print it as JSON text and parse that back, adds a layer_meta object, and passes
 * the finished document to WriteJsonFile. A layer that cannot be converted is logged and left out,
 * whereas running out of memory ends the whole tile. The outcome is a failure with a reason when
 * no layer remains or the file cannot be written.
 */
#include "tools/loader/CommonDataConverter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>
#include <type_traits>

#include "mapsdk/decoder/GeneratedTypes.h"
#include "mapsdk/decoder/src/LayerMessageHeaders.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tools/loader/JsonTeardown.h"
#include "tools/loader/ProtoJsonText.h"
#include "tools/loader/ReplaceFile.h"

namespace sorv::maps::ulvo {
namespace {

using nlohmann::json;

constexpr const char* kCommonDataConverterLogTag = "CommonDataConverter";

// Whether `text` is well-formed UTF-8: no stray continuation bytes, overlong
// forms, surrogates or code points past U+10FFFF.
bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
      code = byte & 0x1FU;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      code = byte & 0x0FU;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      code = byte & 0x07U;
    } else {
      // What is left cannot start a character: 80 to BF only continue one, C0 and C1 could begin
      // only overlong forms, and F5 and above would pass U+10FFFF.
      return false;
    }
    // A text cut off inside a character ends here, before the loop below could read past its end.
    // As `i` is below the size, the subtraction cannot wrap.
    if (text.size() - i < length) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0U) != 0x80U) {
        return false;
      }
      code = (code << 6) | (next & 0x3FU);
    }
    // The lead byte alone does not exclude these: E0 80 80 decodes to 0, which is overlong in
    // three bytes, and ED A0 80 decodes to D800, a surrogate.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// The first string field (by full name) of the message tree whose text is
// not UTF-8; "" when all are. Such a text has no JSON form: written as ""
// (as protobuf's JSON printer did), it would turn a stored name into an
// empty one.
std::string FirstFieldWithInvalidUtf8(const google::protobuf::Message& root) {
  using google::protobuf::FieldDescriptor;
  // A stack on the heap replaces recursion, so deep nesting does not use up the call stack. The
  // message pushed last is read first; with several bad texts, the field named need not be the
  // first in field order.
  std::vector<const google::protobuf::Message*> pending = {&root};
  std::string scratch;
  while (!pending.empty()) {
    const google::protobuf::Message& message = *pending.back();
    pending.pop_back();
    const google::protobuf::Reflection* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // Lists only the fields that are set, or non-empty when repeated, so the reads below need no
    // presence check and absent sub-messages are not entered.
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor* field : fields) {
      // Tests the declared type, not the C++ type: a bytes field is also held as a std::string,
      // but may rightly contain bytes that are not UTF-8.
      if (field->type() == FieldDescriptor::TYPE_STRING) {
        const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
        for (int k = 0; k < count; ++k) {
          // The reference may point into `scratch`, which a later read can overwrite, so each text
          // is checked before the next is fetched.
          const std::string& text = field->is_repeated()
                                        ? reflection->GetRepeatedStringReference(message, field, k, &scratch)
                                        : reflection->GetStringReference(message, field, &scratch);
          if (!IsValidUtf8(text)) {
            return field->full_name();
          }
        }
      } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        if (field->is_repeated()) {
          for (int k = 0; k < reflection->FieldSize(message, field); ++k) {
            pending.push_back(&reflection->GetRepeatedMessage(message, field, k));
          }
        } else {
          pending.push_back(&reflection->GetMessage(message, field));
        }
      }
    }
  }
  return std::string();
}

}  // namespace

CommonDataConverter::CommonDataConverter() { ::quellan::decoder::BuildGeneratedTypes(); }

RawFileOutcome CommonDataConverter::Convert(const TileLoadResponse& response, const tesk::geo::TileKey& key,
                                            const std::string& path, StagedFile* staged) const {
  if (!response.IsSuccessful()) {
    const std::string error = tesk::quellan::datastore::ErrorToString(response.GetError());
    TESK_LOG_ERROR(kCommonDataConverterLogTag, "Tile load response is failed, error: %s", error.c_str());
    return {false, "the tile's load failed: " + error};
  }
  const TileLoadResult& result = response.GetResult();
  if (result.empty()) {
    TESK_LOG_WARNING(kCommonDataConverterLogTag, "%s", "No layers found in the response");
    return {false, "the answer holds no layer"};
  }
  const std::string tile_id = key.ToTileId();
  // Filled in place and let go without allocating (see JsonTeardown.h).
  json document = json::object();
  JsonScopeRelease release(document);
  document["type"] = "FeatureCollection";
  document["tile_key"] = tile_id;
  // Counts the layers of the answer, not those written, so it exceeds the length of `features`
  // when a layer is skipped.
  document["layer_count"] = result.size();
  json& features = document["features"];
  features = json::array();
  for (std::size_t i = 0; i < result.size(); ++i) {
    const std::string& name = result[i].GetPayload().layer_name;
    try {
      TESK_LOG_INFO(kCommonDataConverterLogTag, "Processing layer: %s (index: %zu)", name.c_str(), i);
      const google::protobuf::Message* message = ExtractLayerMessage(result[i]);
      if (message == nullptr) {
        TESK_LOG_WARNING(kCommonDataConverterLogTag, "Skip layer %s: failed to extract protobuf data", name.c_str());
        continue;
      }
      json value = LayerToJson(*message);
      JsonScopeRelease value_release(value);
      // LayerToJson reports its failures as an empty object, so a layer it has already logged an
      // error for is also dropped here.
      if (value.is_null() || (value.is_object() && value.empty())) {
        TESK_LOG_WARNING(kCommonDataConverterLogTag, "Skip layer %s: empty JSON data", name.c_str());
        continue;
      }
      // Replaces a member of this name if the layer has one. On a value that is not an object the
      // access throws, and the handler below drops just this layer.
      json& meta = value["layer_meta"];
      meta = json::object();
      // The position in the answer, from 0, with skipped layers counted: if the second of three
      // layers is skipped, the features carry 0 and 2.
      meta["layer_index"] = i;
      meta["layer_name"] = name;
      meta["tile_key"] = tile_id;
      features.push_back(std::move(value));
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      // Not one layer's fault: the tile fails naming it, rather than being
      // written without the layer.
      throw;
    } catch (const std::exception& error) {
      // std::bad_alloc is itself a std::exception, so its handler has to stand first; otherwise
      // running out of memory would pass for one skipped layer.
      TESK_LOG_ERROR(kCommonDataConverterLogTag, "Process layer %zu failed: %s", i, error.what());
    }
  }
  if (features.empty()) {
    TESK_LOG_WARNING(kCommonDataConverterLogTag, "%s", "No valid layer data to write");
    return {false, "no layer of the tile holds data"};
  }
  if (std::string problem; !WriteJsonFile(document, path, &problem, staged)) {
    // Only this outcome passes a third value, true, which sets a failed write apart from a tile
    // that gave nothing to write.
    return {false, "the file could not be written: " + problem, true};
  }
  return {true, std::string()};
}

// Returns a borrowed pointer: the message belongs to the layer inside `entry` and must not be used
// after that layer is gone. Null stands for a layer with no content, one still encoded, or an
// access that threw; each case is logged here, so the caller need only skip the layer.
const google::protobuf::Message* CommonDataConverter::ExtractLayerMessage(const LayerLoadResponse& entry) const {
  try {
    const auto& variant = entry.GetResult().layer;
    if (!variant) {
      TESK_LOG_ERROR(kCommonDataConverterLogTag, "%s", "Layer content is null");
      return nullptr;
    }
    return std::visit(
        [](const auto& layer) -> const google::protobuf::Message* {
          using Alternative = std::decay_t<decltype(layer)>;
          // Has to be decided at compile time: the other branch is then not instantiated for
          // EncodedLayer, which need not have a `layer` pointer to a message.
          if constexpr (std::is_same_v<Alternative, ::quellan::decoder::EncodedLayer>) {
            TESK_LOG_WARNING(kCommonDataConverterLogTag, "%s", "EncodedLayer type is not supported, skip this layer");
            return nullptr;
          } else {
            if (!layer.layer) {
              TESK_LOG_WARNING(kCommonDataConverterLogTag, "%s", "LayerStorage content is null");
              return nullptr;
            }
            return layer.layer.get();
          }
        },
        *variant);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    throw;
  } catch (const std::exception& error) {
    TESK_LOG_ERROR(kCommonDataConverterLogTag, "Extract protobuf failed: %s", error.what());
    return nullptr;
  }
}

json CommonDataConverter::LayerToJson(const google::protobuf::Message& message) const {
  // One bad text anywhere in the message gives up the whole layer.
  if (const std::string field = FirstFieldWithInvalidUtf8(message); !field.empty()) {
    TESK_LOG_ERROR(kCommonDataConverterLogTag, "Print layer JSON failed: text of %s is not UTF-8", field.c_str());
    return json::object();
  }
  // Written by the loader itself, not by protobuf's printer (see
  // ProtoJsonText.h): what runs out of memory unwinds only through frames
  // that were made to.
  std::string text;
  if (std::string problem; !AppendProtoJson(message, text, problem)) {
    TESK_LOG_ERROR(kCommonDataConverterLogTag, "Print layer JSON failed: %s", problem.c_str());
    return json::object();
  }
  try {
    json value;
    // Declared after `value`, so during unwinding it is destroyed first, while the value it refers
    // to still exists.
    JsonUnwindGuard guard(value);
    ParseJsonInto(text, value);
    return value;
  } catch (const json::parse_error& error) {
    // Only malformed text becomes an empty object here. Other exceptions go on to Convert, which
    // drops the layer or, for std::bad_alloc, fails the tile.
    TESK_LOG_ERROR(kCommonDataConverterLogTag, "JSON parse failed: %s", error.what());
    return json::object();
  }
}

bool CommonDataConverter::WriteJsonFile(const json& document, const std::string& path, std::string* problem,
                                        StagedFile* staged) const {
  const auto fail = [problem](std::string text) {
    if (problem != nullptr) {
      *problem = std::move(text);
    }
    return false;
  };
  std::string text;
  try {
    // Strict handling throws on text that is not UTF-8, which can still come from a layer name,
    // since LayerToJson checks only the message. The whole text is made before the file is
    // touched, so such a failure leaves `path` as it was.
    text = document.dump(4, ' ', false, json::error_handler_t::strict);
    text += '\n';
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    throw;
  } catch (const std::exception& error) {
    TESK_LOG_ERROR(kCommonDataConverterLogTag, "Write file failed: %s", error.what());
    return fail(error.what());
  }
  const ReplaceFileResult result = staged != nullptr ? staged->Stage(path, text) : ReplaceFile(path, text);
  const std::string reason = path + ": " + std::strerror(errno);
  switch (result) {
    case ReplaceFileResult::kReplaced:
      if (staged == nullptr) {
        TESK_LOG_INFO(kCommonDataConverterLogTag, "Successfully write merged JSON to: %s", path.c_str());
      }
      return true;
    case ReplaceFileResult::kOpenFailed:
      TESK_LOG_ERROR(kCommonDataConverterLogTag, "Failed to open output file: %s", reason.c_str());
      return fail(reason);
    case ReplaceFileResult::kWriteFailed:
      break;
  }
  TESK_LOG_ERROR(kCommonDataConverterLogTag, "Write file failed: %s", reason.c_str());
  return fail(reason);
}

}  // namespace sorv::maps::ulvo
