// The one error family of prediction tracking.
//
// Every refusal and failure of the prediction contracts, runtime, stores, lesson gate and reports
// is a `PredictionError`. The family derives from the host's ordinary base and not from
// `KorvelError`: its errors carry a message and, where they wrap another error, that error as
// their cause, and nothing else; callers tell them apart by class.
//
//   try {
//     throw PredictionNotFoundError("no prediction 'pr_1' in this namespace");
//   } catch (const PredictionNotFoundError& e) {
//     e.what();   // the message its raiser composed
//   } catch (const PredictionError& e) {
//     e.cause();  // the wrapped error, or null
//   }
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::prediction {

// Root of the family; raised only through its five subclasses.
class PredictionError : public host::Exception {
 public:
  explicit PredictionError(std::string message, std::exception_ptr cause = nullptr)
      : host::Exception(std::move(message)), cause_(std::move(cause)) {}

  // The error this one wraps, or null.
  const std::exception_ptr& cause() const noexcept { return cause_; }

  std::string_view class_name() const noexcept override { return "PredictionError"; }
  const std::type_info& named_class() const noexcept override { return typeid(PredictionError); }

 private:
  std::exception_ptr cause_;
};

// A refused value or state.
KORVEL_DECLARE_ERROR(PredictionValidationError, PredictionError);
// No prediction with the given id in the caller's namespace.
KORVEL_DECLARE_ERROR(PredictionNotFoundError, PredictionError);
// The store failed or contradicted itself.
KORVEL_DECLARE_ERROR(PredictionStoreError, PredictionError);
// The comparator deciding a verdict failed.
KORVEL_DECLARE_ERROR(PredictionComparatorError, PredictionError);
// A derived view could not be computed.
KORVEL_DECLARE_ERROR(PredictionDerivationError, PredictionError);

// Runs `body`; an error of the family passes unchanged, any other ordinary error becomes `Wrap`
// with the message `describe(class name, message)` and the caught error as cause. Cancellation
// is not an ordinary error and passes untouched.
template <class Wrap, class Body, class Describe>
decltype(auto) wrap_foreign_errors(Body&& body, Describe&& describe) {
  try {
    return body();
  } catch (const PredictionError&) {
    throw;
  } catch (const std::exception& error) {
    throw Wrap(describe(host::class_name_of(error), std::string(error.what())),
               std::current_exception());
  }
}

}  // namespace korvel::runtime::prediction
