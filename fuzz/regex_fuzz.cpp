// Patterns and subjects from outside. The input is "<flags byte><pattern> NUL <subject>"; the
// pattern either compiles or raises a ValueError, and every match operation returns or raises a
// host error (bad UTF-8, a limit reached), never hangs or crashes.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto flags = static_cast<korvel::host::RegexFlags>(data[0] & 0x0f);
  const auto [pattern, subject] =
      korvel::fuzz::split_at_nul(korvel::fuzz::as_text(data + 1, size - 1));
  // Tight limits keep each input fast; hitting them is a clean RegexLimitError.
  const korvel::host::RegexLimits limits{
      .match_limit = 100'000, .depth_limit = 10'000, .heap_limit_kib = 16 * 1024};
  try {
    const korvel::Regex regex(pattern, flags, limits);
    regex.search(subject);
    regex.fullmatch(subject);
    regex.find_all(subject);
    regex.sub("<\\g<0>>", subject);
    regex.split(subject);
  } catch (const korvel::host::Exception&) {
  }
  return 0;
}
