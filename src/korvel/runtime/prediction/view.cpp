#include "korvel/runtime/prediction/view.hpp"

#include <fmt/format.h>

namespace korvel::runtime::prediction {
namespace {

PredictionViewFields checked(PredictionViewFields f) {
  const bool settled = f.status == PredictionStatus::SETTLED;
  if (settled && !f.settled_at) {
    throw PredictionValidationError(
        "status is SETTLED and settled_at is None: a settlement nobody can date is one the "
        "quarantine exit cannot count, and the exit fails CLOSED on a missing stamp — so the "
        "omission would be both invisible and consequential");
  }
  if (!settled && f.settled_at) {
    throw PredictionValidationError(fmt::format(
        "status is {} and settled_at is {}: a prediction that did not settle must not carry a "
        "timestamp that makes it look as though it did. A quarantined lesson counts the "
        "predictions that settled AFTER it was written, and this is the field it counts on",
        host::enum_repr(f.status), host::repr_of(*f.settled_at)));
  }
  return f;
}

}  // namespace

PredictionView::PredictionView(PredictionViewFields fields)
    : RecordHandle(checked(std::move(fields))) {}

std::string PredictionView::repr() const {
  return internal::named_repr("PredictionView", fields());
}

}  // namespace korvel::runtime::prediction
