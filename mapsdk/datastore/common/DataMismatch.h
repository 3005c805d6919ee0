#pragma once

#include <string>

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiError.h"

namespace tesk::quellan::datastore {

/// The answer of a download whose bytes do not match the checksum that its
/// partition metadata gives: the bytes were damaged on their way and were
/// neither kept nor used. `detail` says which value differed.
client::ApiError DataMismatchError(const std::string& detail);

/// Whether `error` is the answer of DataMismatchError.
bool IsDataMismatch(const client::ApiError& error);

/// The data store's code for a failed download: kInvalidData for data that
/// did not match its metadata, else ToDataStoreError of the error's code.
Error DownloadError(const client::ApiError& error);

}  // namespace tesk::quellan::datastore
