// Model replies from outside: the judges read a score in [0, 1], or none, out of any reply text.
// Replies reach them decoded from JSON, so the bytes are made well-formed text first; the reader
// also repairs ill-formed text itself, so the raw bytes are read as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/evaluation/evaluators/llm_judge.hpp"

namespace {

void check(std::string_view reply) {
  const std::optional<double> score =
      korvel::runtime::evaluation::evaluators::parse_judge_score_or_none(reply);
  if (score && !(*score >= 0.0 && *score <= 1.0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = korvel::fuzz::as_text(data, size);
  check(korvel::unicode::repair_utf8(bytes));
  check(bytes);
  return 0;
}
