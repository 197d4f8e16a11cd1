// Cutting a list to a caller's count the way a slice `[:n]` does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::runtime::planning::internal {

// Keeps the first `count` items of `items`: all when fewer, none for 0; a negative count -n
// keeps all but the last n (none when n is at least their number).
template <class T>
void keep_first(std::vector<T>& items, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(items.size());
  // Compared without negating `count`, which may be the lowest int64.
  const std::int64_t kept =
      count >= 0 ? std::min(count, size) : (count <= -size ? 0 : size + count);
  items.resize(static_cast<std::size_t>(kept));
}

}  // namespace korvel::runtime::planning::internal
