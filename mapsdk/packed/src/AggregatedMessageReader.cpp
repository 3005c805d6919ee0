#include "mapsdk/packed/AggregatedMessageReader.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "mapsdk/packed/DecodeBudget.h"
#include "mapsdk/packed/Diagnostics.h"
#include "mapsdk/packed/src/SharedBudgetScope.h"
#include "mervane/options.pb.h"

namespace mervane::internal {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::io::CodedInputStream;

namespace {
constexpr std::string_view kUnreadColumn =
    "ERROR: Trying to advance to the next field without completely reading or skipping the current one.";
constexpr std::string_view kOverBudget =
    "ERROR: Bad mapping, the counts exceed the number of values and children one decode may hold.";
constexpr std::string_view kMappingPastColumn = "ERROR: Bad mapping, the counts run past the end of their column.";
constexpr std::string_view kTooDeep = "ERROR: Nested levels exceed the recursion limit of the stream.";

// Beyond this presence word a field number would not fit 32 bits.
constexpr int32_t kLastPresenceWord = (INT32_MAX - 63) / 64;
}  // namespace

// One decode's budget. A decode that reads `size` bytes gets what that many
// bytes may cost (DecodeBudget::ForPayload), less when the budget it shares
// with other decodes (a tile's) has less left, and charges that one what it
// spent when it ends.
struct AggregatedMessageReader::Budget {
  int64_t granted = kElementBudget;
  int64_t remaining = kElementBudget;
  bool reported = false;
  DecodeBudget* shared = nullptr;

  void Grant(int64_t size) {
    shared = SharedBudgetScope::Current();
    granted = shared != nullptr ? shared->Admit(size) : DecodeBudget::ForPayload(size);
    remaining = granted;
  }
  ~Budget() {
    if (shared != nullptr) {
      shared->Spend(granted - remaining);
    }
  }
};

AggregatedMessageReader::AggregatedMessageReader(const char* data, int size, const Descriptor* descriptor)
    : AggregatedMessageReader(
          std::make_unique<CodedInputStream>(reinterpret_cast<const uint8_t*>(data), size < 0 ? 0 : size),
          descriptor) {
  stream_->SetTotalBytesLimit(INT32_MAX);
  own_budget_->Grant(size < 0 ? 0 : size);
  if (size < 0) {
    ok_ = false;
  }
}

AggregatedMessageReader::AggregatedMessageReader(std::unique_ptr<CodedInputStream> stream,
                                                 const Descriptor* descriptor)
    : stream_(std::move(stream)),
      descriptor_(descriptor),
      own_budget_(std::make_unique<Budget>()),
      budget_(own_budget_.get()),
      string_charge_(&budget_->remaining, this) {
  if (stream_ == nullptr || descriptor_ == nullptr) {
    ok_ = false;
  }
}

AggregatedMessageReader::AggregatedMessageReader(AggregatedMessageReader* parent, int length,
                                                 const Descriptor* descriptor)
    : stream_(std::move(parent->stream_)),
      parent_(parent),
      descriptor_(descriptor),
      budget_(parent->budget_),
      string_charge_(&budget_->remaining, this) {
  num_parents_ = parent->mapping_ != nullptr ? parent->mapping_->TotalChildren() : 0;
  if (stream_ == nullptr || parent->mapping_ == nullptr || descriptor_ == nullptr || length < 0) {
    ok_ = false;
    return;
  }
  holds_depth_ = true;
  if (!stream_->IncrementRecursionDepth()) {
    WriteDiagnosticLine(kTooDeep);
    ok_ = false;
    return;
  }
  saved_limit_ = stream_->PushLimit(length);
  column_end_ = stream_->CurrentPosition();
}

AggregatedMessageReader::~AggregatedMessageReader() = default;

bool AggregatedMessageReader::LevelEnded() {
  if (stream_->ExpectAtEnd()) {
    return true;  // also marks the clean end
  }
  const void* data = nullptr;
  int size = 0;
  if (!stream_->GetDirectBufferPointer(&data, &size)) {
    stream_->SetConsumed();
    return true;
  }
  return false;
}

int32_t AggregatedMessageReader::NextField() {
  for (;;) {
    current_field_number_ = 0;
    current_field_ = nullptr;
    mapping_.reset();
    reset_points_known_ = false;
    if (!ok_) {
      return 0;
    }
    if (stream_ == nullptr) {
      ok_ = false;
      return 0;
    }
    // Checked first: a level may end while its presence word announces more.
    if (LevelEnded()) {
      return 0;
    }
    if (stream_->CurrentPosition() != column_end_) {
      WriteDiagnosticLine(kUnreadColumn);
      ok_ = false;
      return 0;
    }
    while (presence_bits_ == 0) {
      if (presence_word_index_ >= kLastPresenceWord || !stream_->ReadVarint64(&presence_bits_)) {
        ok_ = false;
        return 0;
      }
      ++presence_word_index_;
    }
    const int bit = std::countr_zero(presence_bits_);
    presence_bits_ &= presence_bits_ - 1;
    current_field_number_ = 64 * presence_word_index_ + bit;
    current_field_ = descriptor_->FindFieldByNumber(current_field_number_);
    int length;
    if (!stream_->ReadVarintSizeAsInt(&length)) {
      ok_ = false;
      return 0;
    }
    const int64_t end = int64_t{stream_->CurrentPosition()} + length;
    column_end_ = static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX));
    if (current_field_ != nullptr &&
        current_field_->options().GetExtension(mervane::fieldOptions).unknown_fields().empty()) {
      return current_field_number_;
    }
    SkipField();
  }
}

bool AggregatedMessageReader::SkipField() {
  if (current_field_number_ == 0) {
    return true;
  }
  if (stream_ == nullptr) {
    return false;
  }
  const int rest = ColumnRemainder();
  return rest >= 0 && stream_->Skip(rest);
}

bool AggregatedMessageReader::AdvanceToField(int32_t number) {
  while (current_field_number_ < number) {
    if (!SkipField() || NextField() == 0) {
      return false;
    }
  }
  return current_field_number_ == number && ReadParentMapping();
}

bool AggregatedMessageReader::ReadParentMapping() {
  reset_points_known_ = false;
  if (!ok_ || stream_ == nullptr || current_field_ == nullptr) {
    mapping_.reset();
    return false;
  }
  // Reading the counts costs time in the number of parents, so a level whose
  // parents alone pass the budget reads no mapping at all.
  if (num_parents_ > budget_->remaining) {
    mapping_.reset();
    return ChargeBudget();
  }
  const bool by_counts = current_field_->is_repeated() ||
                         current_field_->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ||
                         current_field_->containing_oneof() != nullptr;
  if (!ParentMapping::Create(num_parents_, by_counts, stream_.get(), &mapping_)) {
    mapping_.reset();
    return false;
  }
  // A mapping read past its column's end took its counts from the bytes of
  // what follows: refused before a decoder builds what they count.
  if (stream_->CurrentPosition() > column_end_) {
    WriteDiagnosticLine(kMappingPastColumn);
    mapping_.reset();
    ok_ = false;
    return false;
  }
  return ChargeBudget();
}

// Every column costs the decoders at least one step per parent and one per
// value; a child costs by the size of its type. Past the budget the decode
// fails: a column dropped for its cost would leave a message that looks whole.
bool AggregatedMessageReader::ChargeBudget() {
  int64_t cost = num_parents_;
  if (mapping_ != nullptr) {
    const int64_t each = current_field_->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
                             ? ChildCost(current_field_->message_type())
                             : 1;
    cost = std::max<int64_t>(cost, each * mapping_->TotalChildren());
  }
  if (mapping_ == nullptr || cost > budget_->remaining) {
    if (!budget_->reported) {
      WriteDiagnosticLine(kOverBudget);
      budget_->reported = true;
    }
    mapping_.reset();
    ok_ = false;
    return false;
  }
  budget_->remaining -= cost;
  return true;
}

bool StringCharge::Refuse() {
  AggregatedMessageReader::Budget& budget = *level_->budget_;
  if (!budget.reported) {
    WriteDiagnosticLine(kOverBudget);
    budget.reported = true;
  }
  // Later columns fail too: the string bytes made so far stay charged.
  budget.remaining = 0;
  level_->ok_ = false;
  return false;
}

int AggregatedMessageReader::ColumnRemainder() const {
  return stream_ != nullptr ? column_end_ - stream_->CurrentPosition() : -1;
}

void AggregatedMessageReader::OpenChildReader(std::unique_ptr<AggregatedMessageReader>* child) {
  const Descriptor* type = nullptr;
  if (current_field_ != nullptr && current_field_->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    type = current_field_->message_type();
  }
  *child = std::make_unique<AggregatedMessageReader>(this, ColumnRemainder(), type);
}

bool AggregatedMessageReader::Finish() {
  if (!ok_) {
    return false;
  }
  // The stream is lent to a child that never gave it back: this level was not
  // read to its end.
  if (stream_ == nullptr) {
    return false;
  }
  if (stream_->CurrentPosition() != column_end_) {
    SkipField();
  }
  while (NextField() != 0) {
    if (!SkipField()) {
      return false;
    }
  }
  const bool clean = ok_ && stream_->ConsumedEntireMessage();
  if (parent_ != nullptr) {
    stream_->PopLimit(saved_limit_);
    if (holds_depth_) {
      stream_->DecrementRecursionDepth();
      holds_depth_ = false;
    }
    parent_->stream_ = std::move(stream_);
  }
  return clean;
}

const std::vector<int32_t>& AggregatedMessageReader::ResetPoints() {
  static const std::vector<int32_t> kNone;
  if (reset_points_known_) {
    return reset_points_;
  }
  reset_points_.clear();
  reset_points_known_ = true;
  if (mapping_ == nullptr || current_field_ == nullptr) {
    return reset_points_;
  }
  const ParentMapping& mapping = *mapping_;
  const int32_t parents = mapping.NumParents();
  if (current_field_->is_repeated()) {
    int32_t first = 0;
    for (int32_t i = 0; i < parents; ++i) {
      const int32_t count = mapping.Count(i);
      if (count > 0) {
        reset_points_.push_back(first);
      }
      first += count;
    }
  } else if (mapping.IsOneToOne()) {
    if (parent_ != nullptr) {
      reset_points_ = parent_->ResetPoints();
    }
  } else {
    const std::vector<int32_t>& enclosing = parent_ != nullptr ? parent_->ResetPoints() : kNone;
    std::size_t next = 0;
    bool pending = false;
    int32_t first = 0;
    for (int32_t i = 0; i < parents; ++i) {
      if (next < enclosing.size() && enclosing[next] == i) {
        ++next;
        pending = true;
      }
      const int32_t count = mapping.Count(i);
      if (pending && count > 0) {
        reset_points_.push_back(first);
        pending = false;
      }
      first += count;
    }
  }
  return reset_points_;
}

std::vector<int32_t> AggregatedMessageReader::GetDeltaResetPoints() {
  return ResetPoints();
}

}  // namespace mervane::internal
