// DOCX archives from outside: any bytes give text or a ValueError (not a ZIP archive, damaged
// parts, a DTD, a cap reached), never a crash or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/loaders/internal/docx_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  korvel::runtime::knowledge::loaders::LoaderOptions options{.max_uncompressed_bytes = 16 << 20};
  try {
    (void)korvel::runtime::knowledge::loaders::internal::docx_text(bytes, options);
  } catch (const korvel::ValueError&) {
  }
  return 0;
}
