// Event streams from outside: any bytes either read or raise HttpProtocolError, and how the bytes
// are cut into chunks never changes what is read. The first byte picks the chunk size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/infrastructure/http/sse.hpp"

namespace {

namespace kh = korvel::infrastructure::http;

constexpr kh::SseLimits kLimits{.max_line_bytes = 256, .max_event_bytes = 1024};

template <class Decoder, class Item>
struct Reading {
  std::vector<Item> items;
  bool failed = false;
};

template <class Decoder, class Item>
Reading<Decoder, Item> read(std::string_view stream, std::size_t chunk) {
  Reading<Decoder, Item> reading;
  Decoder decoder(kLimits);
  try {
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      decoder.feed(stream.substr(at, chunk), reading.items);
    }
    decoder.finish(reading.items);
  } catch (const kh::HttpProtocolError&) {
    reading.failed = true;
  }
  return reading;
}

template <class Decoder, class Item>
void check_chunking(std::string_view stream, std::size_t chunk) {
  const auto whole = read<Decoder, Item>(stream, stream.size() + 1);
  const auto cut = read<Decoder, Item>(stream, chunk);
  if (whole.failed != cut.failed || whole.items != cut.items) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 16 + 1;
  const std::string_view stream = korvel::fuzz::as_text(data + 1, size - 1);
  check_chunking<kh::SseEventDecoder, kh::SseEvent>(stream, chunk);
  check_chunking<kh::SseDataLineDecoder, std::string>(stream, chunk);
  return 0;
}
