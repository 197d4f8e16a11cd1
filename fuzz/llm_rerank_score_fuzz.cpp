// Model replies from outside: the LLM reranker reads a score in [0, 1] out of any reply text.
// Replies reach it decoded from JSON, so the bytes are made well-formed text first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/reranker/llm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply = korvel::unicode::repair_utf8(korvel::fuzz::as_text(data, size));
  const double score = korvel::memory::reranker::LLMReranker::parse_score(reply);
  if (!(score >= 0.0 && score <= 1.0)) std::abort();
  return 0;
}
