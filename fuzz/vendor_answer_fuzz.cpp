// Vendor replies from outside: the JSON text of a chat answer, a streamed event or chunk, or an
// embedding reply, read by each of the three vendor protocols as if it were that kind of reply.
// Every reading either returns or raises a host error.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/providers/internal/anthropic_protocol.hpp"
#include "korvel/providers/internal/gemini_protocol.hpp"
#include "korvel/providers/internal/openai_protocol.hpp"

namespace {

template <class Read>
void read_as(Read&& read) {
  try {
    read();
  } catch (const korvel::host::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::Value reply;
  try {
    reply = korvel::json_loads(korvel::fuzz::as_text(data, size));
  } catch (const korvel::host::Exception&) {
    return 0;
  }
  namespace anthropic = korvel::providers::internal::anthropic;
  namespace gemini = korvel::providers::internal::gemini;
  namespace openai = korvel::providers::internal::openai;
  read_as([&] { anthropic::answer_text(reply); });
  read_as([&] { anthropic::chat_response(reply); });
  read_as([&] { anthropic::event_text(reply); });
  read_as([&] { gemini::answer_text(reply); });
  read_as([&] { gemini::chat_response(reply); });
  read_as([&] { gemini::event_text(reply); });
  read_as([&] { openai::answer_text(reply); });
  read_as([&] { openai::chat_response(reply); });
  read_as([&] { openai::chunk_text(reply); });
  read_as([&] { openai::first_embedding(reply); });
  read_as([&] { openai::embeddings(reply, 2); });
  return 0;
}
