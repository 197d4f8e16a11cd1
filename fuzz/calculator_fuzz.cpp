// Expressions from outside, as a language model writes them for the calculator. Every input
// either evaluates or raises a ValueError with one of the calculator's messages: never a crash,
// a hang or another kind of error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/tools/builtin/calculator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    korvel::tools::builtin::evaluate_expression(korvel::fuzz::as_text(data, size));
  } catch (const korvel::ValueError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
