/*
 * Converts between a colon-separated text and its fields, in the order scheme, partition, service,
 * region, account and then the fields of that service. The constructor reads tokens from left to
 * right and stops where the text ends, so a short input leaves an object with only its leading
 * fields filled; it reports no error to the caller, who asks IsNull instead. The service decides
 * which fields are parsed, compared, required and written, so a new service needs a case in each
 * of those switches.
 */
#include "platform/core/client/VKN.h"

#include <initializer_list>
#include <optional>

#include "platform/core/log/Log.h"

namespace tesk::client {
namespace {

constexpr char kVKNLogTag[] = "VKN";
constexpr char kScheme[] = "vkn";
constexpr char kData[] = "data";
constexpr char kSchema[] = "schema";
constexpr char kPipeline[] = "pipeline";

// Walks a text token by token at ':'. Once the text is used up the cursor is
// gone and every further token is empty.
class Tokenizer {
 public:
  // Keeps a reference, not a copy, so the text must outlive the tokenizer.
  explicit Tokenizer(const std::string& text) : text_(text), cursor_(0) {}

  // A trailing colon still counts as more: after "vkn" is taken from "vkn:" this is true, and Next
  // then gives one empty token and ends the walk.
  bool HasMore() const { return cursor_.has_value(); }

  std::string Next() {
    if (!cursor_) {
      return std::string();
    }
    const std::size_t start = *cursor_;
    const std::size_t colon = text_.find(':', start);
    if (colon == std::string::npos) {
      cursor_.reset();
      return text_.substr(start);
    }
    cursor_ = colon + 1;
    return text_.substr(start, colon - start);
  }

  /// Everything from the cursor on, colons included.
  std::string Rest() {
    // Used for the last field of a service, which may itself hold colons; afterwards HasMore is
    // false.
    if (!cursor_) {
      return std::string();
    }
    std::string rest = text_.substr(*cursor_);
    cursor_.reset();
    return rest;
  }

 private:
  const std::string& text_;
  std::optional<std::size_t> cursor_;
};

const char* ServiceWord(VKN::ServiceType service) {
  switch (service) {
    case VKN::ServiceType::kData:
      return kData;
    case VKN::ServiceType::kSchema:
      return kSchema;
    case VKN::ServiceType::kPipeline:
      return kPipeline;
    case VKN::ServiceType::kUnknown:
      break;
  }
  return "";
}

// "vkn:" + partition, then each field preceded by ':'.
std::string Join(const std::string& partition, std::initializer_list<const std::string*> fields) {
  // sizeof counts the terminating NUL of "vkn", which makes 4 and so covers the colon after the
  // scheme.
  std::size_t length = sizeof(kScheme) + partition.size();
  for (const std::string* field : fields) {
    length += 1 + field->size();
  }
  std::string text;
  text.reserve(length);
  text.append(kScheme).append(":").append(partition);
  for (const std::string* field : fields) {
    text.append(":").append(*field);
  }
  return text;
}

}  // namespace

VKN::VKN(const std::string& input) {
  if (input.empty()) {
    return;
  }
  Tokenizer tokens(input);
  // The bare word "vkn" is refused like a wrong scheme, and no field is set.
  if (tokens.Next() != kScheme || !tokens.HasMore()) {
    return;
  }
  partition_ = tokens.Next();
  if (!tokens.HasMore()) {
    return;
  }
  const std::string service = tokens.Next();
  if (service == kData) {
    service_ = ServiceType::kData;
  } else if (service == kSchema) {
    service_ = ServiceType::kSchema;
  } else if (service == kPipeline) {
    service_ = ServiceType::kPipeline;
  } else {
    // The partition read before this point is kept; region, account and the rest of the text are
    // not read.
    TESK_LOG_WARNING(kVKNLogTag, "Constructor: invalid service=%s", service.c_str());
    return;
  }
  if (!tokens.HasMore()) {
    return;
  }
  region_ = tokens.Next();
  if (!tokens.HasMore()) {
    return;
  }
  account_ = tokens.Next();
  if (!tokens.HasMore()) {
    return;
  }
  switch (service_) {
    case ServiceType::kData:
      catalog_id_ = tokens.Next();
      // The layer takes all that is left: "vkn:p:data:r:a:cat:lay:x" gives catalog "cat" and layer
      // "lay:x". With nothing after the catalog the layer is empty.
      layer_id_ = tokens.Rest();
      break;
    case ServiceType::kSchema:
      group_id_ = tokens.Next();
      schema_name_ = tokens.Next();
      // Likewise "vkn:p:schema:r:a:g:n:1:2" gives version "1:2", while a colon inside the group or
      // the name would shift the fields after it.
      version_ = tokens.Rest();
      break;
    case ServiceType::kPipeline:
      pipeline_id_ = tokens.Rest();
      break;
    case ServiceType::kUnknown:
      break;
  }
}

// Fields that belong to another service are left out of the comparison. Values of unknown service
// are equal to nothing, not even to themselves.
bool VKN::operator==(const VKN& other) const {
  if (partition_ != other.partition_ || service_ != other.service_ || region_ != other.region_ ||
      account_ != other.account_) {
    return false;
  }
  switch (service_) {
    case ServiceType::kData:
      return catalog_id_ == other.catalog_id_ && layer_id_ == other.layer_id_;
    case ServiceType::kSchema:
      return group_id_ == other.group_id_ && schema_name_ == other.schema_name_ && version_ == other.version_;
    case ServiceType::kPipeline:
      return pipeline_id_ == other.pipeline_id_;
    case ServiceType::kUnknown:
      break;
  }
  return false;
}

// Region and account may be empty, and so may the layer: a catalog alone is a complete value. An
// unknown service is null whatever else is set.
bool VKN::IsNull() const {
  switch (service_) {
    case ServiceType::kData:
      return partition_.empty() || catalog_id_.empty();
    case ServiceType::kSchema:
      return partition_.empty() || group_id_.empty() || schema_name_.empty() || version_.empty();
    case ServiceType::kPipeline:
      return partition_.empty() || pipeline_id_.empty();
    case ServiceType::kUnknown:
      break;
  }
  return true;
}

std::string VKN::ToString() const {
  const std::string service = ServiceWord(service_);
  switch (service_) {
    case ServiceType::kData:
      // Leaving out an empty layer avoids a trailing colon, so "vkn:p:data:r:a:cat" comes back
      // from a parse unchanged.
      if (layer_id_.empty()) {
        return Join(partition_, {&service, &region_, &account_, &catalog_id_});
      }
      return Join(partition_, {&service, &region_, &account_, &catalog_id_, &layer_id_});
    case ServiceType::kSchema:
      return Join(partition_, {&service, &region_, &account_, &group_id_, &schema_name_, &version_});
    case ServiceType::kPipeline:
      return Join(partition_, {&service, &region_, &account_, &pipeline_id_});
    case ServiceType::kUnknown:
      break;
  }
  // The empty field keeps the place of the service's own fields: partition "p" with nothing else
  // set gives "vkn:p::::".
  const std::string empty;
  return Join(partition_, {&service, &region_, &account_, &empty});
}

// Drops the layer, so "vkn:p:data:r:a:cat:lay" becomes "vkn:p:data:r:a:cat". Other services have
// no catalog and get an empty string, which callers must expect.
std::string VKN::ToCatalogVKNString() const {
  if (service_ != ServiceType::kData) {
    TESK_LOG_WARNING(kVKNLogTag, "ToCatalogVKNString: ServiceType != Data");
    return std::string();
  }
  const std::string service = kData;
  return Join(partition_, {&service, &region_, &account_, &catalog_id_});
}

}  // namespace tesk::client
