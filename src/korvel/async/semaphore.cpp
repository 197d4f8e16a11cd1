#include "korvel/async/semaphore.hpp"

#include <string>

#include "korvel/host/errors.hpp"

namespace korvel::async {

Semaphore::Semaphore(std::int64_t value) : permits_(value, "Semaphore") {
  if (value < 0) {
    throw ValueError("Semaphore initial value must be >= 0, got " + std::to_string(value));
  }
}

}  // namespace korvel::async
