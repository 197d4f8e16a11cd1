// HTML from outside: any bytes give the four keys, "text" equal to "content", and the address
// unchanged; the parser repairs, never refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "korvel/infrastructure/web/base.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const korvel::Value page =
      korvel::infrastructure::web::extract_smart(korvel::fuzz::as_text(data, size), "u");
  if (page.size() != 4 || page["url"] != "u" || page["text"] != page["content"]) std::abort();
  (void)page.dump();  // every text is valid UTF-8
  return 0;
}
