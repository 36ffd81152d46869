#pragma once
// GroupIndex: records grouped by an identifier, for the response mappings that nest lists.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace nookery::dto {

// Records grouped by an identifier (children by parent, tags by thing): one open-addressing
// table from identifier to group, sized for the input once, and the members of all groups in
// one array, each group's members together and in input order. Building it allocates a fixed
// number of arrays, however many records and groups there are.
template <typename T>
class GroupIndex {
 public:
  // `key_of` gives a record's identifier, or nullopt for a record that belongs to no group.
  template <typename KeyOf>
  GroupIndex(const std::vector<T>& records, KeyOf key_of) {
    std::size_t capacity = 16;
    shift_ = 60;
    while (capacity < records.size() * 2) {
      capacity *= 2;
      --shift_;
    }
    mask_ = capacity - 1;
    keys_.resize(capacity);
    slots_.assign(capacity, 0);

    // First pass: the group of each record, and the size of each group.
    std::vector<uint32_t> group_of(records.size(), kNone);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::optional<int64_t> key = key_of(records[i]);
      if (!key) continue;
      const std::size_t at = Probe(*key);
      uint32_t& slot = slots_[at];
      if (slot == 0) {
        keys_[at] = *key;
        offsets_.push_back(0);
        slot = static_cast<uint32_t>(offsets_.size());  // group number + 1; 0 marks a free slot
      }
      group_of[i] = slot - 1;
      ++offsets_[slot - 1];
    }
    // Counts into start offsets (with one end offset after the last group), then the members.
    std::size_t total = 0;
    for (auto& o : offsets_) total += std::exchange(o, total);
    offsets_.push_back(total);
    members_.resize(total);
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (group_of[i] != kNone) members_[fill[group_of[i]]++] = &records[i];
    }
  }

  // The members of the identifier's group; empty when it has none.
  std::span<const T*> Find(int64_t key) {
    const uint32_t slot = slots_[Probe(key)];
    if (slot == 0) return {};
    return {members_.data() + offsets_[slot - 1], members_.data() + offsets_[slot]};
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The slot that holds `key`, or the free slot where it would go. The table is at most half
  // full, so a free slot is always found.
  std::size_t Probe(int64_t key) const {
    // Fibonacci hashing: the top bits of the product spread sequential identifiers evenly.
    std::size_t i = static_cast<std::size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    while (slots_[i] != 0 && keys_[i] != key) i = (i + 1) & mask_;
    return i;
  }

  int shift_ = 60;
  std::size_t mask_ = 0;
  std::vector<int64_t> keys_;
  std::vector<uint32_t> slots_;
  std::vector<std::size_t> offsets_;
  std::vector<const T*> members_;
};

}  // namespace nookery::dto
