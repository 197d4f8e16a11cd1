#include "korvel/runtime/prediction/comparators.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <typeinfo>

#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/internal/latest_deciders.hpp"
#include "korvel/runtime/prediction/internal/ledger_selection.hpp"

namespace korvel::runtime::prediction {
namespace {

std::set<std::string> items_of(std::string_view text) {
  std::set<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(SET_SEPARATOR, start), text.size());
    if (end > start) items.emplace(text.substr(start, end - start));
    start = end + SET_SEPARATOR.size();
  }
  return items;
}

// The content of the latest settling evidence, or null when none settles.
const std::string* latest_settling_content(std::span<const Evidence> evidence,
                                           const Falsifier& falsifier, const Window& window) {
  const Evidence* latest =
      internal::latest_of(internal::select_ledger(evidence, falsifier, window).settling);
  return latest ? &latest->content() : nullptr;
}

std::string listed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += host::repr_string(names[i]);
  }
  return out + "]";
}

}  // namespace

std::optional<double> parse_finite_number(std::string_view text) {
  if (text.find('_') != std::string_view::npos) return std::nullopt;
  const std::optional<double> number = host::float_from_text(text);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

ComparisonOutcome ExactComparator::decide(std::span<const Evidence> evidence,
                                          const Falsifier& falsifier, const Window& window,
                                          const Timestamp&) const {
  const auto content = latest_settling_content(evidence, falsifier, window);
  if (!content) return ComparisonOutcome(Verdict::UNKNOWN);
  return ComparisonOutcome(*content == falsifier.expected_outcome() ? Verdict::CORRECT
                                                                    : Verdict::INCORRECT);
}

ComparisonOutcome NumericComparator::decide(std::span<const Evidence> evidence,
                                            const Falsifier& falsifier, const Window& window,
                                            const Timestamp&) const {
  const auto content = latest_settling_content(evidence, falsifier, window);
  if (!content) return ComparisonOutcome(Verdict::UNKNOWN);
  const std::optional<double> actual = parse_finite_number(*content);
  const std::optional<double> expected = parse_finite_number(falsifier.expected_outcome());
  if (!actual || !expected) return ComparisonOutcome(Verdict::UNKNOWN);
  const double error = *actual - *expected;
  if (!falsifier.tolerance()) {
    throw PredictionValidationError(fmt::format(
        "comparator {} was handed a falsifier with no tolerance (comparator={}): there is no "
        "bound to compare an error of {} against",
        host::repr_string(name()), host::repr_string(falsifier.comparator()),
        host::repr_float(error)));
  }
  // Two finite numbers of opposite sign near the double range differ by more than any double:
  // certainly outside every finite tolerance, and an error no aggregate can use.
  if (!std::isfinite(error)) return ComparisonOutcome(Verdict::INCORRECT);
  const Verdict verdict =
      std::fabs(error) <= *falsifier.tolerance() ? Verdict::CORRECT : Verdict::INCORRECT;
  return ComparisonOutcome(verdict, error);
}

ComparisonOutcome SetOverlapComparator::decide(std::span<const Evidence> evidence,
                                               const Falsifier& falsifier, const Window& window,
                                               const Timestamp&) const {
  const auto content = latest_settling_content(evidence, falsifier, window);
  if (!content) return ComparisonOutcome(Verdict::UNKNOWN);
  const std::set<std::string> actual = items_of(*content);
  const std::set<std::string> expected = items_of(falsifier.expected_outcome());
  if (actual.empty() || expected.empty()) return ComparisonOutcome(Verdict::UNKNOWN);
  if (actual == expected) return ComparisonOutcome(Verdict::CORRECT);
  const bool overlap = std::any_of(actual.begin(), actual.end(), [&](const std::string& item) {
    return expected.contains(item);
  });
  return ComparisonOutcome(overlap ? Verdict::PARTIAL : Verdict::INCORRECT);
}

void ComparatorRegistry::register_(std::shared_ptr<const Comparator> comparator) {
  if (!comparator) throw TypeError("comparator must not be null");
  std::string name(comparator->name());
  if (by_name_.contains(name)) {
    throw PredictionValidationError(
        fmt::format("comparator {} is already registered", host::repr_string(name)));
  }
  by_name_.try_emplace(std::move(name), std::move(comparator));
}

std::shared_ptr<const Comparator> ComparatorRegistry::resolve(std::string_view name) const {
  if (const auto* found = by_name_.get(std::string(name))) return *found;
  throw PredictionValidationError(fmt::format("no comparator named {}; registered: {}",
                                              host::repr_string(name), listed(names())));
}

std::vector<std::string> ComparatorRegistry::names() const {
  std::vector<std::string> names = by_name_.keys();
  std::sort(names.begin(), names.end());
  return names;
}

ComparatorRegistry builtin_comparators() {
  ComparatorRegistry registry;
  registry.register_(std::make_shared<ExactComparator>());
  registry.register_(std::make_shared<NumericComparator>());
  registry.register_(std::make_shared<SetOverlapComparator>());
  return registry;
}

namespace internal {

bool decides_on_latest_alone(const Comparator& comparator) {
  const std::type_info& type = typeid(comparator);
  return type == typeid(ExactComparator) || type == typeid(NumericComparator) ||
         type == typeid(SetOverlapComparator);
}

}  // namespace internal

}  // namespace korvel::runtime::prediction
