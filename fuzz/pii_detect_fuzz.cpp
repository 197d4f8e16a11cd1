// Texts from outside: findings are ordered, never overlap and hold exactly the text they span;
// ill-formed UTF-8 and regex limits raise host errors, nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/pii.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korvel::memory::PIIDetector detector;
  const std::string_view text = korvel::fuzz::as_text(data, size);
  try {
    const auto found = detector.detect(text);
    std::int64_t last_end = 0;
    for (const auto& match : found) {
      if (match.start < last_end || match.end <= match.start) std::abort();
      if (korvel::host::unicode::slice(text, match.start, match.end) != match.value) std::abort();
      last_end = match.end;
    }
    const std::string masked = detector.mask(text);
    if (found.empty() != (masked == text)) std::abort();
    if (detector.has_pii(text) != !found.empty()) std::abort();
  } catch (const korvel::host::Exception&) {
  }
  return 0;
}
