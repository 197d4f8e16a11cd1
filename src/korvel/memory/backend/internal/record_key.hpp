// The (tenant, id) key of a stored memory record, hashable and ordered (tenant, then id).
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

#include "korvel/host/text_hash.hpp"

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

// The keyed hashes of the tenant and the id side by side: each varies in its low 32 bits.
struct RecordKeyHash {
  using is_transparent = void;
  std::size_t operator()(RecordKeyView key) const {
    return static_cast<std::size_t>(host::text_hash(key.tenant) << 32 ^ host::text_hash(key.id));
  }
  std::size_t operator()(const RecordKey& key) const {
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
