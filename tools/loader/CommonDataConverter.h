#pragma once

#include <string>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "platform/core/geo/TileKey.h"
#include "tools/loader/ReplaceFile.h"
#include "tools/loader/TileLoadResponse.h"

namespace sorv::maps::ulvo {

/// Whether CommonDataConverter::Convert wrote its file, and why not.
struct RawFileOutcome {
  bool written = false;
  /// Empty when written; otherwise one line saying why nothing was written.
  std::string reason;
  /// There was something to write, but the file could not be written; the
  /// reason names the file and the system's reason.
  bool write_failed = false;
};

/// Writes every decoded layer of one tile load as raw JSON: one document per
/// tile and layer group, {"features": [each layer message in protobuf's JSON
/// mapping plus "layer_meta"], "layer_count": entries, "tile_key": tile id,
/// "type": "FeatureCollection"}.
///
/// Failures are only logged (tag "CommonDataConverter"): a failed load, no
/// entries, or no layer that gives JSON write no file and leave an existing
/// one as it was; a layer that cannot be printed is skipped. A written file
/// replaces the old one whole, or not at all.
///
/// Stateless; one instance serves a run on the loader's main thread.
class CommonDataConverter {
 public:
  /// Builds protobuf's generated types first, once per process
  /// (quellan::decoder::BuildGeneratedTypes), so that no print meets a
  /// first build of the reflection it reads: a first build that runs out
  /// of memory ends the process, naming it.
  CommonDataConverter();

  /// Builds the document and writes it to `path`, and says whether it did.
  /// Never throws for a layer or for the writing, except std::bad_alloc when
  /// memory runs out: the tile then fails whole. With `staged`, the file is
  /// only staged there (written whole beside `path`, "written" in the
  /// outcome), and `path` changes once the caller places it.
  RawFileOutcome Convert(const TileLoadResponse& response, const tesk::geo::TileKey& key, const std::string& path,
                         StagedFile* staged = nullptr) const;

  /// The entry's message when it holds a decoded layer (typed or dynamic)
  /// with a message; null otherwise, with a log line.
  const google::protobuf::Message* ExtractLayerMessage(const LayerLoadResponse& entry) const;

  /// The message in protobuf's JSON mapping (lowerCamelCase names, enums by
  /// name, default values left out), read back as a JSON value; written
  /// from the message's reflection (AppendProtoJson), not by protobuf's
  /// printer. An empty object, with a log line, for text that is not UTF-8
  /// or a type the mapping writes in a form of its own. Out of memory throws
  /// std::bad_alloc.
  nlohmann::json LayerToJson(const google::protobuf::Message& message) const;

  /// Writes the document indented by four spaces and a final newline; true
  /// once the file is complete in place. Otherwise `problem`, when given,
  /// says why: the path and the system's reason, or the JSON library's text.
  /// With `staged`, the file is staged there instead of put in place.
  bool WriteJsonFile(const nlohmann::json& document, const std::string& path, std::string* problem = nullptr,
                     StagedFile* staged = nullptr) const;
};

}  // namespace sorv::maps::ulvo
