// The (tenant, id) key of a stored memory record, hashable and ordered (tenant, then id).
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>

namespace korvel::memory::backend::internal {

struct RecordKey {
  std::string tenant;
  std::string id;

  friend bool operator==(const RecordKey&, const RecordKey&) = default;
  friend std::strong_ordering operator<=>(const RecordKey&, const RecordKey&) = default;
};

struct RecordKeyHash {
  std::size_t operator()(const RecordKey& key) const noexcept {
    const std::size_t h = std::hash<std::string>()(key.tenant);
    return h ^ (std::hash<std::string>()(key.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

}  // namespace korvel::memory::backend::internal
