// A value whose copy is refused once a budget of copies is spent: it shows a container's copy
// that fails part-way.
#pragma once

#include <stdexcept>

namespace korvel::host::testing {

struct CopyBudget {
  static inline int left = 0;
  int n = 0;
  explicit CopyBudget(int value) : n(value) {}
  CopyBudget(CopyBudget&&) noexcept = default;
  CopyBudget(const CopyBudget& other) : n(other.n) {
    if (left-- <= 0) throw std::runtime_error("copy refused");
  }
};

}  // namespace korvel::host::testing
