#include "korvel/host/internal/keyed_hash.hpp"

#include <cstring>
#include <vector>

#include "korvel/host/ids.hpp"

namespace korvel::host::internal {

HashKey draw_hash_key() {
  const std::vector<std::uint8_t> bytes = random_bytes(sizeof(HashKey));
  HashKey key;
  std::memcpy(&key, bytes.data(), sizeof key);
  return key;
}

}  // namespace korvel::host::internal
