/*
 * Serialises a test bundle into one byte buffer and makes the protobuf messages that go inside it.
 * The With and Add calls only collect state and return the builder, so they chain; Build then
 * writes flags, range count, start ids, optional lengths, an offset table, the bundle data and
 * last the range payloads. LayerSet and BundleData are independent helpers whose strings are meant
 * as input to AddRange and WithBundleData.
 */
#include "tests/support/BundleBuilder.h"

#include <utility>

#include "com/varnok/platform/schema/quellan/v1/Bundle.pb.h"
#include "tests/support/PackedColumns.h"

namespace tesk::test {
namespace {

namespace v1 = com::varnok::platform::schema::quellan::v1;

// Writes the low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
void AppendWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Overwrites four bytes in place, so the buffer must already reach at + 4; Build guarantees that
// by reserving the offset table with zeros.
void PutWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void Append(std::vector<std::uint8_t>& out, const std::string& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

BundleBuilder& BundleBuilder::WithLengths(bool on) {
  lengths_ = on;
  return *this;
}

BundleBuilder& BundleBuilder::WithBundleData(std::string bundle_data) {
  has_bundle_data_ = true;
  bundle_data_ = std::move(bundle_data);
  return *this;
}

BundleBuilder& BundleBuilder::WithEmptyBundleDataSection(bool on) {
  empty_section_ = on;
  return *this;
}

BundleBuilder& BundleBuilder::AddRange(std::uint32_t start_id, std::string layer_set, std::uint32_t length) {
  // The payload carries its own length as a varint prefix. AddRawRange stores its bytes without
  // one, which lets a test supply a broken prefix.
  std::string bytes = Varint(layer_set.size()) + layer_set;
  ranges_.push_back({start_id, length, std::move(bytes), false, 0});
  return *this;
}

BundleBuilder& BundleBuilder::AddRawRange(std::uint32_t start_id, std::string raw, std::uint32_t length) {
  ranges_.push_back({start_id, length, std::move(raw), false, 0});
  return *this;
}

BundleBuilder& BundleBuilder::AddRangeAtOffset(std::uint32_t start_id, std::uint32_t offset, std::uint32_t length) {
  // Such a range has no payload; Build writes the given offset unchecked, so it can point at
  // another range's bytes or outside the buffer.
  ranges_.push_back({start_id, length, {}, true, offset});
  return *this;
}

std::vector<std::uint8_t> BundleBuilder::Build() const {
  const auto count = static_cast<std::uint32_t>(ranges_.size());
  std::vector<std::uint8_t> out;
  // Bit 0 announces the lengths table, bit 1 the bundle data; with both the word is 3. An empty
  // section alone sets no bit.
  AppendWord(out, (lengths_ ? 1U : 0U) | (has_bundle_data_ ? 2U : 0U));
  AppendWord(out, count);
  for (const auto& range : ranges_) {
    AppendWord(out, range.start_id);
  }
  if (lengths_) {
    for (const auto& range : ranges_) {
      AppendWord(out, range.length);
    }
  }
  // Payload positions aren't known yet, so the table is filled with zeros here and patched in the
  // last loop.
  const std::size_t offsets_at = out.size();
  for (std::uint32_t i = 0; i < count; ++i) {
    AppendWord(out, 0);
  }
  if (has_bundle_data_) {
    Append(out, Varint(bundle_data_.size()) + bundle_data_);
  } else if (empty_section_) {
    out.push_back(0);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& range = ranges_[i];
    if (range.fixed_offset) {
      PutWord(out, offsets_at + 4 * std::size_t{i}, range.offset);
      continue;
    }
    // Offsets count from the start of the buffer, so the current size is exactly where this
    // payload will begin.
    PutWord(out, offsets_at + 4 * std::size_t{i}, static_cast<std::uint32_t>(out.size()));
    Append(out, range.bytes);
  }
  return out;
}

std::string BundleBuilder::LayerSet(const std::map<std::uint32_t, std::string>& payloads) {
  v1::LayerSet set;
  std::vector<std::uint32_t> words;
  for (const auto& [index, payload] : payloads) {
    if (words.size() <= index / 32) {
      words.resize(index / 32 + 1, 0);
    }
    // Layer 35, for example, sets bit 3 of word 1. The map iterates in ascending index order, so
    // the payloads line up with the set bits.
    words[index / 32] |= 1U << (index % 32);
    set.add_layer_payloads(payload);
  }
  const auto* descriptor = set.GetDescriptor();
  const auto* reflection = set.GetReflection();
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k < 8) {
      // Words 0 to 7 go to the fields numbered 1 to 8, reached by reflection; later words go to
      // the repeated extension, zero words included, so each keeps its position.
      reflection->SetUInt32(&set, descriptor->FindFieldByNumber(static_cast<int>(k + 1)), words[k]);
    } else {
      set.add_layer_bitset_extension(words[k]);
    }
  }
  return set.SerializeAsString();
}

std::string BundleBuilder::BundleData(const std::vector<PoliticalViewEntry>& entries) {
  v1::BundleData data;
  for (const auto& entry : entries) {
    auto* view = data.add_political_views();
    view->set_political_view_id(entry.view);
    view->set_original_local_layer_id(entry.original);
    view->set_mapped_local_layer_id(entry.mapped);
  }
  return data.SerializeAsString();
}

std::string BundleBuilder::Varint(std::uint64_t value) { return packed::Varint(value); }

}  // namespace tesk::test
