// Redis hashes of memory records, as another writer might have left them: any field names and
// texts either read as a record or raise one of the host's ordinary errors, and a record that
// reads writes back to a hash that reads as the same record. Fields and values alternate,
// separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/redis/internal/hash_format.hpp"

namespace {

namespace backend = korvel::memory::backend::internal;

backend::HashPairs pairs_of(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto cut = text.find('\0', start);
    parts.push_back(text.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  backend::HashPairs pairs;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
  return pairs;
}

backend::HashPairs pairs_of(const std::vector<std::string>& flat) {
  backend::HashPairs pairs;
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) pairs.emplace_back(flat[i], flat[i + 1]);
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::memory::MemoryRecord record;
  try {
    record = backend::from_redis_hash(pairs_of(korvel::fuzz::as_text(data, size)));
  } catch (const korvel::host::Exception&) {
    return 0;
  }
  std::vector<std::string> written;
  try {
    written = backend::to_redis_hash(record);
  } catch (const korvel::host::ValueError&) {
    return 0;  // text that is not UTF-8 has no JSON form
  }
  // Compared as written text: a NaN read from JSON never equals itself as a value.
  if (backend::to_redis_hash(backend::from_redis_hash(pairs_of(written))) != written) std::abort();
  return 0;
}
