// The leading part of a list cut at a caller's limit, with the rules of a list slice `[:limit]`:
// a positive limit keeps that many (all when fewer), 0 keeps none, and -n keeps all but the last
// n (none when n is at least their number). Listings of registries and histories share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::host::internal {

// How many leading items of `size` a limit keeps.
constexpr std::size_t prefix_length(std::size_t size, std::int64_t limit) noexcept {
  const auto count = static_cast<std::int64_t>(size);
  // Compared without negating `limit`, which may be the lowest int64.
  const std::int64_t kept =
      limit >= 0 ? std::min(limit, count) : (limit <= -count ? 0 : count + limit);
  return static_cast<std::size_t>(kept);
}

// `list` cut to its leading `limit` items.
template <class T>
std::vector<T> take_prefix(std::vector<T> list, std::int64_t limit) {
  list.resize(prefix_length(list.size(), limit));
  return list;
}

}  // namespace korvel::host::internal
