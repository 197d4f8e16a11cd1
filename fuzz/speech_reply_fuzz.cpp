// Transcription replies from outside: any bytes either give a result that holds the whole reply,
// or raise ValueError (not JSON, not an object) or TypeError (a member of the wrong kind).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/speech/internal/transcription_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::speech::TranscriptionResult result;
  try {
    result = korvel::speech::internal::transcription_result(korvel::fuzz::as_text(data, size),
                                                            /*retry_safe=*/false);
  } catch (const korvel::host::ValueError&) {
    return 0;
  } catch (const korvel::host::TypeError&) {
    return 0;
  }
  if (!result.raw || !result.raw->is_object()) std::abort();
  return 0;
}
