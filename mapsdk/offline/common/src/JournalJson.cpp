/*
 * Converts the journal records to and from RapidJSON values. On the way out, WriteJournal builds a
 * tree bottom-up from the Make functions, with nested values placed in the one allocator passed
 * down through the calls; on the way in, ReadJournal walks the same member names through the Read
 * functions. Reading is lenient: a missing member or one of the wrong type leaves the record's
 * initial value, and array elements of the wrong type are skipped, so no reader reports an error.
 * The names and texts on the two sides must stay in step, or data written by one half is silently
 * dropped by the other.
 */
#include "mapsdk/offline/common/JournalJson.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/utils/JsonDocument.h"

namespace tesk::quellan::datastore {
namespace {

using tesk::json::Value;
using Allocator = Value::AllocatorType;

// ---- writing ----

/// Stored strings end at their first NUL, as the reader takes them.
Value MakeString(const std::string& text, Allocator& allocator) {
  // Measuring with strlen cuts the text at an embedded NUL, which size() would keep.
  const auto length = static_cast<rapidjson::SizeType>(std::strlen(text.c_str()));
  // Passing the allocator makes RapidJSON copy the characters, so the value does not depend on the
  // record after this call.
  return Value(text.c_str(), length, allocator);
}

// The key is held by reference while the text is copied, so keys have to be string literals or
// otherwise outlive the document.
void AddString(Value& object, const char* key, const std::string& text, Allocator& allocator) {
  object.AddMember(rapidjson::StringRef(key), MakeString(text, allocator), allocator);
}

// Neither key nor text is copied here. Use it for literals; text owned by a record belongs in
// AddString.
void AddConstant(Value& object, const char* key, const char* text, Allocator& allocator) {
  object.AddMember(rapidjson::StringRef(key), rapidjson::StringRef(text), allocator);
}

Value MakeStringArray(const std::vector<std::string>& texts, Allocator& allocator) {
  Value array(rapidjson::kArrayType);
  for (const auto& text : texts) {
    array.PushBack(MakeString(text, allocator), allocator);
  }
  return array;
}

/// The text of a metadata type, or null for a value without one.
const char* MetadataTypeText(CatalogMetadataType type) {
  switch (type) {
    case CatalogMetadataType::kQuadTrees:
      return "quad_trees";
    case CatalogMetadataType::kPartitions:
      return "partitions";
  }
  // Reached by a value outside the named enumerators; AddMetadataType then leaves the member out
  // instead of writing an invented name.
  return nullptr;
}

void AddMetadataType(Value& object, CatalogMetadataType type, Allocator& allocator) {
  if (const char* text = MetadataTypeText(type)) {
    AddConstant(object, "metadata_type", text, allocator);
  }
}

// The object is returned by move, as RapidJSON values cannot be copied without an allocator.
Value MakeDependency(const journal::DependencyEntry& entry, Allocator& allocator) {
  Value object(rapidjson::kObjectType);
  AddString(object, "vkn", entry.vkn, allocator);
  object.AddMember("version", Value(static_cast<std::int64_t>(entry.version)), allocator);
  // A link of another type gets no "type" member, and ReadDependency then keeps the entry's
  // initial type.
  if (entry.type == CatalogLinkInternalType::kIndirect) {
    AddConstant(object, "type", "indirect", allocator);
  }
  AddMetadataType(object, entry.metadata_type, allocator);
  return object;
}

Value MakeCatalog(const journal::CatalogEntry& entry, Allocator& allocator) {
  Value object(rapidjson::kObjectType);
  AddString(object, "vkn", entry.vkn, allocator);
  object.AddMember("version", Value(static_cast<std::int64_t>(entry.version)), allocator);
  Value dependencies(rapidjson::kArrayType);
  for (const auto& dependency : entry.dependencies) {
    dependencies.PushBack(MakeDependency(dependency, allocator), allocator);
  }
  // AddMember takes over the array's contents and leaves the local value null, so all elements
  // must be pushed before this line. An entry without dependencies still gets an empty array.
  object.AddMember("dependencies", dependencies, allocator);
  AddMetadataType(object, entry.metadata_type, allocator);
  return object;
}

Value MakeRegionCatalog(const journal::RegionCatalogEntry& entry, Allocator& allocator) {
  Value object(rapidjson::kObjectType);
  AddString(object, "vkn", entry.vkn, allocator);
  // Any status other than kInstalled is stored as "pending", which matches the fallback in
  // ReadRegionCatalog.
  AddConstant(object, "status", entry.status == RegionStatus::kInstalled ? "installed" : "pending",
              allocator);
  object.AddMember("size_raw_bytes", Value(static_cast<std::uint64_t>(entry.size_raw_bytes)), allocator);
  object.AddMember("layer_groups", MakeStringArray(entry.layer_groups, allocator), allocator);
  Value tiles(rapidjson::kArrayType);
  for (const std::uint64_t tile : entry.tiles) {
    // Tile ids are written as unsigned 64-bit numbers, so ids above the signed range keep their
    // value, and IntegerBits reads them back through its first branch.
    tiles.PushBack(Value(static_cast<std::uint64_t>(tile)), allocator);
  }
  object.AddMember("tiles", tiles, allocator);
  return object;
}

Value MakeRegion(const journal::RegionEntry& entry, Allocator& allocator) {
  Value object(rapidjson::kObjectType);
  object.AddMember("id", Value(static_cast<std::uint64_t>(entry.id)), allocator);
  // A region without a parent has no "parent_id" member at all, rather than a null.
  if (entry.parent_id) {
    object.AddMember("parent_id", Value(static_cast<std::uint64_t>(*entry.parent_id)), allocator);
  }
  Value catalogs(rapidjson::kArrayType);
  for (const auto& catalog : entry.catalogs) {
    catalogs.PushBack(MakeRegionCatalog(catalog, allocator), allocator);
  }
  object.AddMember("catalogs", catalogs, allocator);
  return object;
}

Value MakeUpdate(const journal::UpdateRecord& update, Allocator& allocator) {
  Value object(rapidjson::kObjectType);
  AddString(object, "catalog_vkn", update.catalog_vkn, allocator);
  object.AddMember("base_version", Value(static_cast<std::int64_t>(update.base_version)), allocator);
  object.AddMember("target_version", Value(static_cast<std::int64_t>(update.target_version)), allocator);
  object.AddMember("layer_groups", MakeStringArray(update.layer_groups, allocator), allocator);
  AddConstant(object, "commit_policy",
              update.commit_policy == CommitPolicy::kOnFirstRegion ? "on_first_region" : "on_complete",
              allocator);
  return object;
}

// ---- reading ----

/// The value of the first member named `key`, or null.
const Value* FindMember(const Value& object, const char* key) {
  // RapidJSON requires an object here, so callers check IsObject() before they hand a value to a
  // Read function.
  const auto member = object.FindMember(key);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

/// A string value up to its first NUL.
std::string TakeString(const Value& value) {
  const std::string_view text(value.GetString(), value.GetStringLength());
  return std::string(text.substr(0, text.find('\0')));
}

/// Reads a string member into `field`; other types leave it as it is.
void ReadString(const Value& object, const char* key, std::string& field) {
  const Value* value = FindMember(object, key);
  if (value && value->IsString()) {
    field = TakeString(*value);
  }
}

/// The 64-bit pattern of an integer value, or nothing for other values.
bool IntegerBits(const Value& value, std::uint64_t& bits) {
  // Non-negative integers take this branch, so the signed one below serves negative numbers. For
  // -1 the bits are all ones, and ReadInteger's cast to a signed field gives -1 again. Numbers
  // stored as doubles, such as 5.0, match neither branch.
  if (value.IsUint64()) {
    bits = value.GetUint64();
    return true;
  }
  if (value.IsInt64()) {
    bits = static_cast<std::uint64_t>(value.GetInt64());
    return true;
  }
  return false;
}

// Works for signed and unsigned fields alike, because the bits pass through one 64-bit pattern.
// The assertion rejects narrower fields, where the cast would drop the upper half. The sign is not
// checked: -1 read into an unsigned field becomes the largest 64-bit value.
template <typename Integer>
void ReadInteger(const Value& object, const char* key, Integer& field) {
  static_assert(sizeof(Integer) == sizeof(std::uint64_t));
  std::uint64_t bits = 0;
  const Value* value = FindMember(object, key);
  if (value && IntegerBits(*value, bits)) {
    field = static_cast<Integer>(bits);
  }
}

/// The elements of an array member; none when the member is absent or is
/// not an array.
template <typename Visit>
void ForEachElement(const Value& object, const char* key, Visit&& visit) {
  const Value* value = FindMember(object, key);
  if (!value || !value->IsArray()) {
    return;
  }
  for (const auto& element : value->GetArray()) {
    visit(element);
  }
}

// Appends to the field without clearing it, so callers pass a freshly made record. Skipped
// elements leave no gap: ["a", 3, "b"] yields two entries.
void ReadStringArray(const Value& object, const char* key, std::vector<std::string>& field) {
  ForEachElement(object, key, [&field](const Value& element) {
    if (element.IsString()) {
      field.push_back(TakeString(element));
    }
  });
}

/// Reads a text member through `from_text`; a non-text value leaves the field.
template <typename Enum, typename FromText>
void ReadEnum(const Value& object, const char* key, Enum& field, FromText&& from_text) {
  const Value* value = FindMember(object, key);
  if (value && value->IsString()) {
    // Any string overwrites the field, even one that from_text does not recognise, so from_text
    // has to choose a fallback. Only a missing or non-string member keeps the initial value.
    field = from_text(TakeString(*value));
  }
}

// Unknown text falls back to kQuadTrees, so a new metadata type needs a case here as well as in
// MetadataTypeText, or it would read back as quad trees.
CatalogMetadataType MetadataTypeFromText(const std::string& text) {
  return text == "partitions" ? CatalogMetadataType::kPartitions : CatalogMetadataType::kQuadTrees;
}

journal::DependencyEntry ReadDependency(const Value& object) {
  journal::DependencyEntry entry;
  ReadString(object, "vkn", entry.vkn);
  ReadInteger(object, "version", entry.version);
  // Only the indirect link has a stored name, so every text reads as one.
  ReadEnum(object, "type", entry.type,
           [](const std::string&) { return CatalogLinkInternalType::kIndirect; });
  ReadEnum(object, "metadata_type", entry.metadata_type, MetadataTypeFromText);
  return entry;
}

journal::CatalogEntry ReadCatalog(const Value& object) {
  journal::CatalogEntry entry;
  ReadString(object, "vkn", entry.vkn);
  ReadInteger(object, "version", entry.version);
  // Elements that are not objects are dropped before ReadDependency, whose member lookups need an
  // object.
  ForEachElement(object, "dependencies", [&entry](const Value& element) {
    if (element.IsObject()) {
      entry.dependencies.push_back(ReadDependency(element));
    }
  });
  ReadEnum(object, "metadata_type", entry.metadata_type, MetadataTypeFromText);
  return entry;
}

journal::RegionCatalogEntry ReadRegionCatalog(const Value& object) {
  journal::RegionCatalogEntry entry;
  ReadString(object, "vkn", entry.vkn);
  // Unrecognised text counts as pending, so a region catalog is taken as installed only on an
  // exact match.
  ReadEnum(object, "status", entry.status, [](const std::string& text) {
    return text == "installed" ? RegionStatus::kInstalled : RegionStatus::kPending;
  });
  ReadInteger(object, "size_raw_bytes", entry.size_raw_bytes);
  ReadStringArray(object, "layer_groups", entry.layer_groups);
  ForEachElement(object, "tiles", [&entry](const Value& element) {
    std::uint64_t bits = 0;
    // Negative integers are kept as their bit pattern; fractions, strings and other values are
    // skipped.
    if (IntegerBits(element, bits)) {
      entry.tiles.push_back(bits);
    }
  });
  return entry;
}

journal::RegionEntry ReadRegion(const Value& object) {
  journal::RegionEntry entry;
  ReadInteger(object, "id", entry.id);
  // The optional field cannot go through ReadInteger directly, so the id is read into a plain
  // integer first. Zero stands for "no parent" here: a missing member, an unreadable one and a
  // stored 0 all leave parent_id unset.
  std::uint64_t parent = 0;
  ReadInteger(object, "parent_id", parent);
  if (parent != 0) {
    entry.parent_id = parent;
  }
  ForEachElement(object, "catalogs", [&entry](const Value& element) {
    if (element.IsObject()) {
      entry.catalogs.push_back(ReadRegionCatalog(element));
    }
  });
  return entry;
}

journal::UpdateRecord ReadUpdate(const Value& object) {
  journal::UpdateRecord update;
  ReadString(object, "catalog_vkn", update.catalog_vkn);
  ReadInteger(object, "base_version", update.base_version);
  ReadInteger(object, "target_version", update.target_version);
  ReadStringArray(object, "layer_groups", update.layer_groups);
  // Both texts that MakeUpdate writes are covered: "on_complete" arrives through the fallback,
  // together with any unknown text.
  ReadEnum(object, "commit_policy", update.commit_policy, [](const std::string& text) {
    return text == "on_first_region" ? CommitPolicy::kOnFirstRegion : CommitPolicy::kOnComplete;
  });
  return update;
}

}  // namespace

void WriteJournal(const journal::CommonJournal& journal, Value& target, Allocator& allocator) {
  // Discards whatever the target held, so members added before this call are lost.
  target.SetObject();
  Value catalogs(rapidjson::kArrayType);
  for (const auto& catalog : journal.catalogs) {
    catalogs.PushBack(MakeCatalog(catalog, allocator), allocator);
  }
  target.AddMember("catalogs", catalogs, allocator);
  Value regions(rapidjson::kArrayType);
  for (const auto& region : journal.regions) {
    regions.PushBack(MakeRegion(region, allocator), allocator);
  }
  target.AddMember("regions", regions, allocator);
}

void WriteJournalBackup(const journal::JournalBackup& backup, Value& target, Allocator& allocator) {
  WriteJournal(backup.journal, target, allocator);
  // The update sits beside "catalogs" and "regions" in the same object, which lets ReadJournal
  // read a backup's journal part too. It must be added after WriteJournal, which resets the
  // target.
  target.AddMember("update", MakeUpdate(backup.update, allocator), allocator);
}

journal::CommonJournal ReadJournal(const Value& source) {
  journal::CommonJournal journal;
  // A non-object yields an empty journal, which the caller cannot tell from a stored journal
  // without entries. A caller that needs the difference has to check the value beforehand.
  if (!source.IsObject()) {
    return journal;
  }
  ForEachElement(source, "catalogs", [&journal](const Value& element) {
    if (element.IsObject()) {
      journal.catalogs.push_back(ReadCatalog(element));
    }
  });
  ForEachElement(source, "regions", [&journal](const Value& element) {
    if (element.IsObject()) {
      journal.regions.push_back(ReadRegion(element));
    }
  });
  return journal;
}

journal::JournalBackup ReadJournalBackup(const Value& source) {
  journal::JournalBackup backup;
  backup.journal = ReadJournal(source);
  // ReadJournal does its own check, but the lookup of "update" needs one as well. Without an
  // update object the backup keeps its initial UpdateRecord.
  if (source.IsObject()) {
    const Value* update = FindMember(source, "update");
    if (update && update->IsObject()) {
      backup.update = ReadUpdate(*update);
    }
  }
  return backup;
}

}  // namespace tesk::quellan::datastore
