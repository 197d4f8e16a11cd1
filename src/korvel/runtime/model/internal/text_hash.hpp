// Hashing for text-keyed maps that are looked up with `std::string_view`.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace korvel::runtime::model::internal {

// A transparent hash: a map using it with `std::equal_to<>` finds a `std::string` key from a
// `std::string_view` without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace korvel::runtime::model::internal
