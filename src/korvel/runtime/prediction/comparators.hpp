// The settlement routes that come with the system, and the registry that turns a falsifier's
// comparator name into one.
//
// Each built-in decides on the latest settling evidence only: `ExactComparator` compares its
// content with the expected outcome as text, `NumericComparator` reads both as finite numbers and
// compares the signed error with the tolerance, `SetOverlapComparator` compares "|"-separated
// item sets (equal: CORRECT, overlapping: PARTIAL, disjoint: INCORRECT). Unusable evidence is
// UNKNOWN, never an error.
//
//   ComparatorRegistry registry = builtin_comparators();
//   auto numeric = registry.resolve("numeric");
//   registry.resolve("semantic");  // PredictionValidationError "no comparator named ..."
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/prediction/comparison.hpp"

namespace korvel::runtime::prediction {

// The separator of a set-valued outcome's items.
inline constexpr std::string_view SET_SEPARATOR = "|";

// The finite number `text` holds as a decimal (surrounding whitespace, a sign, digits of any
// script, a fraction and an exponent), or absent: for "_" anywhere, anything else trailing,
// hexadecimal, and infinities, not-a-number and magnitudes beyond a double.
std::optional<double> parse_finite_number(std::string_view text);

class ExactComparator : public Comparator {
 public:
  static constexpr Verdict reachable_verdicts[] = {Verdict::UNKNOWN, Verdict::CORRECT,
                                                   Verdict::INCORRECT};
  std::string_view name() const override { return Comparators::EXACT; }
  std::string_view class_name() const override { return "ExactComparator"; }
  ComparisonOutcome decide(std::span<const Evidence> evidence, const Falsifier& falsifier,
                           const Window& window, const Timestamp& now) const override;
};

// Raises PredictionValidationError for a falsifier without tolerance once both numbers read. A
// difference beyond the double range is INCORRECT without an error.
class NumericComparator : public Comparator {
 public:
  static constexpr Verdict reachable_verdicts[] = {Verdict::UNKNOWN, Verdict::CORRECT,
                                                   Verdict::INCORRECT};
  std::string_view name() const override { return Comparators::NUMERIC; }
  std::string_view class_name() const override { return "NumericComparator"; }
  ComparisonOutcome decide(std::span<const Evidence> evidence, const Falsifier& falsifier,
                           const Window& window, const Timestamp& now) const override;
};

class SetOverlapComparator : public Comparator {
 public:
  static constexpr Verdict reachable_verdicts[] = {Verdict::UNKNOWN, Verdict::CORRECT,
                                                   Verdict::PARTIAL, Verdict::INCORRECT};
  std::string_view name() const override { return Comparators::SET_OVERLAP; }
  std::string_view class_name() const override { return "SetOverlapComparator"; }
  ComparisonOutcome decide(std::span<const Evidence> evidence, const Falsifier& falsifier,
                           const Window& window, const Timestamp& now) const override;
};

// Comparators by name; entries are never removed or replaced. Filled before it is shared, then
// only read.
class ComparatorRegistry {
 public:
  // Raises TypeError for null and PredictionValidationError "comparator 'x' is already
  // registered" for a taken name.
  void register_(std::shared_ptr<const Comparator> comparator);
  // The comparator registered as `name`. Raises PredictionValidationError
  // "no comparator named 'x'; registered: ['exact', ...]".
  std::shared_ptr<const Comparator> resolve(std::string_view name) const;
  // Every registered name, ascending.
  std::vector<std::string> names() const;

 private:
  host::OrderedMap<std::string, std::shared_ptr<const Comparator>> by_name_;
};

// A new registry holding a new exact, numeric and set-overlap comparator.
ComparatorRegistry builtin_comparators();

}  // namespace korvel::runtime::prediction
