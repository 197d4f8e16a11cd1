#include "korvel/runtime/prediction/comparison.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {

ComparisonOutcome::ComparisonOutcome(Verdict verdict, std::optional<double> error)
    : verdict_(verdict), error_(error) {
  if (error_) {
    require_real_finite_number(
        "comparison_outcome.error", *error_,
        "it is the magnitude a caller reads off `PredictionView.error` and the only measured "
        "number this subsystem produces. A non-number cannot be compared or averaged at all, and "
        "one nan or inf silently makes every aggregate computed over it nan or inf — a "
        "confidently wrong number produced by the call that exists to measure honesty");
  }
}

std::string ComparisonOutcome::repr() const {
  return fmt::format("ComparisonOutcome(verdict={}, error={})", host::enum_repr(verdict_),
                     error_ ? host::repr_float(*error_) : std::string("None"));
}

}  // namespace korvel::runtime::prediction
