#pragma once

#include <string>

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ErrorCode.h"

namespace tesk::quellan::datastore {

/// The one mapping from a platform failure code to the data store's result
/// code. It looks at the code alone; every value it does not know, 0 among
/// them, gives kUnknown, and no code gives kNone. Reentrant.
Error ToDataStoreError(client::ErrorCode code);

/// The data store's code for a failed read of map data or its configuration,
/// where the readers answer kUnknown for data that does not read: that
/// gives kInvalidData, unless the message names out of memory or is the
/// answer of work that an exception ended or that ended without an answer
/// (kUnwoundCause, kLostCause): the data may well be sound, and that stays
/// kUnknown. Other codes as ToDataStoreError.
Error ToDataStoreDataError(const client::ApiError& error);

/// Whether `text` names out of memory ("out of memory (std::bad_alloc)",
/// "Out of memory"), as the library's answers of work that ran out of
/// memory do.
bool NamesOutOfMemory(const std::string& text);

}  // namespace tesk::quellan::datastore
