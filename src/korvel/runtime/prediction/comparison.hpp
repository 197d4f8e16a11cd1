// What a comparator answers, and the interface every comparator implements.
//
// A comparator looks at a prediction's evidence and decides whether the falsifier's expected
// outcome came true. Evidence it cannot use is the verdict UNKNOWN, never an error.
//
//   class Always : public Comparator {
//    public:
//     std::string_view name() const override { return "always"; }
//     std::string_view class_name() const override { return "Always"; }
//     ComparisonOutcome decide(std::span<const Evidence>, const Falsifier&, const Window&,
//                              const Timestamp&) const override {
//       return ComparisonOutcome(Verdict::CORRECT);
//     }
//   };
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvel/runtime/prediction/records.hpp"

namespace korvel::runtime::prediction {

// A verdict and, for a comparator that measures one, the signed error (observed minus
// expected). Raises PredictionValidationError for an error that is not finite.
class ComparisonOutcome {
 public:
  explicit ComparisonOutcome(Verdict verdict, std::optional<double> error = std::nullopt);

  Verdict verdict() const noexcept { return verdict_; }
  const std::optional<double>& error() const noexcept { return error_; }

  bool operator==(const ComparisonOutcome&) const = default;
  std::string repr() const;

 private:
  Verdict verdict_;
  std::optional<double> error_;
};

// A settlement rule, registered and selected by `name()`.
class Comparator {
 public:
  virtual ~Comparator() = default;
  // The name a falsifier selects it by.
  virtual std::string_view name() const = 0;
  // The concrete class's name, shown when `decide` fails.
  virtual std::string_view class_name() const = 0;
  // Decides `falsifier` on `evidence` within `window` at `now`.
  virtual ComparisonOutcome decide(std::span<const Evidence> evidence, const Falsifier& falsifier,
                                   const Window& window, const Timestamp& now) const = 0;
};

}  // namespace korvel::runtime::prediction
