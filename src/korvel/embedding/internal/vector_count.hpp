// The batch replies' count check shared by the remote embedders.
#pragma once

#include <cstddef>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::embedding::internal {

// Pairing vectors with the wrong texts would silently mislabel every one after the gap: a reply
// of another length is refused.
inline void check_vector_count(std::size_t texts, std::size_t vectors) {
  if (vectors != texts) {
    throw ValueError(fmt::format("embedding response length mismatch: expected {} vectors, got {}",
                                 texts, vectors));
  }
}

}  // namespace korvel::embedding::internal
