// The (tenant, id) key of a stored memory record, hashable and ordered (tenant, then id).
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvel::memory::backend::internal {

struct RecordKey {
  std::string tenant;
  std::string id;

  friend bool operator==(const RecordKey&, const RecordKey&) = default;
  friend std::strong_ordering operator<=>(const RecordKey&, const RecordKey&) = default;
};

// A key read in place (from a result row), for lookups that allocate nothing.
struct RecordKeyView {
  std::string_view tenant;
  std::string_view id;
};

struct RecordKeyHash {
  using is_transparent = void;
  std::size_t operator()(RecordKeyView key) const noexcept {
    const std::size_t h = std::hash<std::string_view>()(key.tenant);
    return h ^
           (std::hash<std::string_view>()(key.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
  std::size_t operator()(const RecordKey& key) const noexcept {
    return (*this)(RecordKeyView{key.tenant, key.id});
  }
};

struct RecordKeyEqual {
  using is_transparent = void;
  static RecordKeyView view(const RecordKey& k) noexcept { return {k.tenant, k.id}; }
  static RecordKeyView view(RecordKeyView k) noexcept { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return view(a).tenant == view(b).tenant && view(a).id == view(b).id;
  }
};

}  // namespace korvel::memory::backend::internal
