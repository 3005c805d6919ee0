#include "mapsdk/catalog/UpdateRepository.h"

#include <locale>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kUpdateRepositoryLogTag = "UpdateRepository";

Error OutcomeError(const cache::KeyValueCache::OperationOutcome& outcome) {
  return outcome.IsSuccessful() ? Error::kNone : ToDataStoreError(outcome.GetError().GetErrorCode());
}

Error Forbidden() {
  // Written whatever the log threshold says; a misuse, but not a reason to
  // stop the process.
  logging::Log::LogMessage(logging::Level::kFatal, kUpdateRepositoryLogTag,
                           "Write operations without CacheHelper are forbidden");
  return Error::kForbidden;
}

/// One signed decimal number as a stream reads it: leading whitespace and a
/// sign allowed, the rest after the digits ignored; none when no number is
/// there or it does not fit.
std::optional<std::int64_t> DecodeDecimal(const std::vector<std::uint8_t>& bytes) {
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  stream.imbue(std::locale::classic());
  std::int64_t value = 0;
  stream >> value;
  if (stream.fail()) {
    return std::nullopt;
  }
  return value;
}

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Error WriteCacheValue(AbstractCacheHelper& cache, const std::string& key, const std::string& value) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(value.begin(), value.end());
  return OutcomeError(cache.Write(key, std::move(bytes)));
}

Error RemoveCacheValue(AbstractCacheHelper& cache, const std::string& key) {
  return OutcomeError(cache.Delete(key));
}

Error WriteCacheValue(cache::KeyValueCache&, const std::string&, const std::string&) {
  return Forbidden();
}

Error RemoveCacheValue(cache::KeyValueCache&, const std::string&) {
  return Forbidden();
}

template <typename T>
Error UpdateRepository<T>::PutPoliticalView(const std::string& political_view) {
  TESK_LOG_DEBUG(kUpdateRepositoryLogTag, "Put political view, political_view='%s'", political_view.c_str());
  return WriteCacheValue(*cache_, kPoliticalViewKey, political_view);
}

template <typename T>
Error UpdateRepository<T>::PutVersion(const std::string& vkn, std::int64_t version, VersionKind kind) {
  TESK_LOG_DEBUG(kUpdateRepositoryLogTag, "Put version=%lld, vkn='%s'", static_cast<long long>(version), vkn.c_str());
  return WriteCacheValue(*cache_, MakeVersionKey(kind, vkn), std::to_string(version));
}

template <typename T>
std::optional<std::string> UpdateRepository<T>::GetPoliticalView() {
  TESK_LOG_DEBUG(kUpdateRepositoryLogTag, "Get political view");
  std::optional<std::string> political_view;
  if (const cache::SharedBytes bytes = cache_->Get(kPoliticalViewKey)) {
    political_view.emplace(bytes->begin(), bytes->end());
  }
  TESK_LOG_DEBUG(kUpdateRepositoryLogTag, "Get political view, political_view='%s'",
                 political_view ? political_view->c_str() : "none");
  return political_view;
}

template <typename T>
std::optional<std::int64_t> UpdateRepository<T>::GetVersion(const std::string& vkn, VersionKind kind) {
  TESK_LOG_DEBUG(kUpdateRepositoryLogTag, "Get version, vkn='%s'", vkn.c_str());
  const cache::SharedBytes bytes = cache_->Get(MakeVersionKey(kind, vkn));
  if (!bytes) {
    TESK_LOG_INFO(kUpdateRepositoryLogTag, "No available version in the cache, vkn='%s'", vkn.c_str());
    return std::nullopt;
  }
  const std::optional<std::int64_t> version = DecodeDecimal(*bytes);
  if (!version) {
    TESK_LOG_WARNING(kUpdateRepositoryLogTag, "Could not decode cached version vkn='%s'", vkn.c_str());
  }
  return version;
}

template <typename T>
Error UpdateRepository<T>::ClearVersion(const std::string& vkn) {
  TESK_LOG_DEBUG(kUpdateRepositoryLogTag, "Clear version, vkn='%s'", vkn.c_str());
  return RemoveCacheValue(*cache_, MakeVersionKey(VersionKind::kOffline, vkn));
}

template <typename T>
Error UpdateRepository<T>::PutJournal(const journal::CommonJournal& journal) {
  return WriteCacheValue(*cache_, kInstalledRegionsKey, SerializeJournal(journal));
}

template <typename T>
Error UpdateRepository<T>::PutJournalBackup(const journal::JournalBackup& backup) {
  return WriteCacheValue(*cache_, kInstalledRegionsBackupKey, SerializeJournalBackup(backup));
}

template <typename T>
JournalResponse UpdateRepository<T>::GetJournal() {
  const auto read = cache_->Read(kInstalledRegionsKey);
  if (read.IsSuccessful() && read.GetResult()) {
    return ParseJournal(AsText(*read.GetResult()));
  }
  const Error error = ToDataStoreError(read.GetError().GetErrorCode());
  TESK_LOG_INFO(kUpdateRepositoryLogTag, "Failed to retrieve common journal, error=%s", ErrorToString(error).c_str());
  return error;
}

template <typename T>
JournalBackupResponse UpdateRepository<T>::GetJournalBackup() {
  const auto read = cache_->Read(kInstalledRegionsBackupKey);
  if (read.IsSuccessful() && read.GetResult()) {
    return ParseJournalBackup(AsText(*read.GetResult()));
  }
  const Error error = ToDataStoreError(read.GetError().GetErrorCode());
  TESK_LOG_INFO(kUpdateRepositoryLogTag, "Failed to retrieve journal backup, error=%s", ErrorToString(error).c_str());
  return error;
}

template <typename T>
bool UpdateRepository<T>::HasJournal() {
  return cache_->Contains(kInstalledRegionsKey);
}

template <typename T>
bool UpdateRepository<T>::HasJournalBackup() {
  return cache_->Contains(kInstalledRegionsBackupKey);
}

template <typename T>
Error UpdateRepository<T>::RemoveJournalBackup() {
  return RemoveCacheValue(*cache_, kInstalledRegionsBackupKey);
}

template <typename T>
typename UpdateRepository<T>::CompareResponse UpdateRepository<T>::CompareJournalWithBackup() {
  const JournalResponse journal = GetJournal();
  const JournalBackupResponse backup = GetJournalBackup();
  if (!journal.IsSuccessful() || !backup.IsSuccessful()) {
    return Error::kPreconditionFailed;
  }
  return journal.GetResult() == backup.GetResult().journal;
}

template <typename T>
std::optional<std::int64_t> UpdateRepository<T>::GetReleaseTimestamp(const std::string& vkn,
                                                                     std::int64_t version) {
  const auto version_arg = static_cast<long long>(version);
  TESK_LOG_DEBUG(kUpdateRepositoryLogTag, "Get release timestamp, vkn='%s', version=%lld", vkn.c_str(), version_arg);
  const cache::SharedBytes bytes = cache_->Get(MakeReleaseTimestampKey(vkn, version));
  if (!bytes) {
    TESK_LOG_INFO(kUpdateRepositoryLogTag,
                  "No available version release timestamp in the cache, vkn='%s', version=%lld", vkn.c_str(),
                  version_arg);
    return std::nullopt;
  }
  const std::optional<std::int64_t> timestamp = DecodeDecimal(*bytes);
  if (!timestamp) {
    TESK_LOG_WARNING(kUpdateRepositoryLogTag, "Could not decode release timestamp, vkn='%s', version=%lld", vkn.c_str(),
                     version_arg);
  }
  return timestamp;
}

template <typename T>
Error UpdateRepository<T>::RemoveReleaseTimestamp(const std::string& vkn, std::int64_t version) {
  TESK_LOG_DEBUG(kUpdateRepositoryLogTag, "Remove release timestamp, vkn='%s', version=%lld", vkn.c_str(),
                 static_cast<long long>(version));
  return RemoveCacheValue(*cache_, MakeReleaseTimestampKey(vkn, version));
}

template class UpdateRepository<AbstractCacheHelper>;
template class UpdateRepository<cache::KeyValueCache>;
template class UpdateRepository<GeneralizedCache>;

}  // namespace tesk::quellan::datastore
