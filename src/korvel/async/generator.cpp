#include "korvel/async/generator.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::async::internal {

void throw_generator_running() {
  throw RuntimeError("the generator is already running (a next() is in progress)");
}

}  // namespace korvel::async::internal
