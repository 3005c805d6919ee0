#pragma once

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/core/utils/JsonDocument.h"

namespace tesk::json {

/// The string buffer and writers for every JSON text written: RapidJSON's
/// own, on ThrowingAllocator. RapidJSON's default stack keeps the null of a
/// realloc that failed and writes through it; these throw std::bad_alloc
/// instead, and what was written so far stays valid.
using StringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, ThrowingAllocator>;
using Writer = rapidjson::Writer<StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;
using PrettyWriter = rapidjson::PrettyWriter<StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

}  // namespace tesk::json
