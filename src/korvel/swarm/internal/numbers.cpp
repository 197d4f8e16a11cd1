#include "korvel/swarm/internal/numbers.hpp"

#include <cmath>

#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"

namespace korvel::swarm::internal {

std::int64_t read_int(const Value& value) {
  try {
    return host::py_int(value);
  } catch (const host::OverflowError& e) {
    throw host::ValueError(e.what());
  }
}

double read_finite_float(const Value& value) {
  double number = host::py_float(value);
  if (!std::isfinite(number)) {
    throw host::ValueError("expected a finite number, got " + host::repr(value));
  }
  return number;
}

}  // namespace korvel::swarm::internal
