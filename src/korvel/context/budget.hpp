// Dividing a token budget among the sources of an assembled context, and checking a context
// against it. It only measures and reports; it never trims anything.
//
//   ContextBudget budget(4000);
//   budget.get_budget("memory");          // 1600
//   Value report = budget.check(context); // {"memory": {...}, "user_input": {...}, "total": {...}}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvel/context/base.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"

namespace korvel::context {

// Source name -> share of the total.
using Allocation = host::OrderedMap<std::string, double>;

class ContextBudget {
 public:
  // memory 0.4, knowledge 0.25, tools 0.15, conversation 0.15, user_input 0.05.
  static const Allocation& default_allocation();
  // Sources the allocation does not name get this share, on top of the listed ones.
  static constexpr double kFallbackShare = 0.1;

  // Any total is accepted as it is; the allocation starts as a copy of the defaults.
  explicit ContextBudget(std::int64_t total_budget = 4000);

  std::int64_t total_budget() const noexcept { return total_; }

  // total * share (the fallback share for an unknown source, names matched exactly), truncated
  // toward zero and held within the 64-bit range. Raises ValueError when the product is NaN (a
  // NaN share).
  std::int64_t get_budget(std::string_view source) const;

  // Replaces the allocation whole, unvalidated (left-out sources fall back to 0.1).
  void set_allocation(Allocation allocation) { allocation_ = std::move(allocation); }

  // {"memory": {"tokens", "budget", "ok"}, "user_input": {...}, "total": {...}}: the memory
  // section's token estimate and the user input's (at least 1) against their budgets, and their
  // sum against the total; each "ok" is tokens <= budget. Other sections are not read.
  Value check(const AIContext& context) const;

 private:
  std::int64_t total_;
  Allocation allocation_;
};

// max(1, code-point length / 4).
std::int64_t estimate_tokens(std::string_view text);

}  // namespace korvel::context
