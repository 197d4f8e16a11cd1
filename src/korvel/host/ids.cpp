#include "korvel/host/ids.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include "korvel/host/errors.hpp"

namespace korvel::host {

namespace {

std::string openssl_error(std::string_view what) {
  char reason[256] = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    ERR_error_string_n(code, reason, sizeof reason);
  }
  return fmt::format("{} failed: {}", what, reason);
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

void fill_random(std::uint8_t* bytes, std::size_t count) {
  // RAND_bytes takes an int count, so large requests are drawn in pieces.
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min<std::size_t>(count - done, INT_MAX);
    if (RAND_bytes(bytes + done, static_cast<int>(piece)) != 1) {
      throw RuntimeError(openssl_error("secure random generator"));
    }
    done += piece;
  }
}

// Bumped in a forked child, so no thread there hands out bytes its parent may also hand out.
std::atomic<unsigned> fork_generation{0};

// Each call of the generator costs far more than the 16 bytes an id needs (locking and fork
// checks), and ids are drawn several times per request: a thread draws them from a block of
// secure random bytes fetched in one call and never reuses a byte.
struct IdBytes {
  std::array<std::uint8_t, 4096> block{};
  std::size_t used = 4096;
  unsigned generation = 0;

  const std::uint8_t* take(std::size_t count) {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); });
      return true;
    }();
    (void)registered;
    const unsigned now = fork_generation.load(std::memory_order_relaxed);
    if (used + count > block.size() || generation != now) {
      fill_random(block.data(), block.size());
      used = 0;
      generation = now;
    }
    const std::uint8_t* out = block.data() + used;
    used += count;
    return out;
  }
};

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  fill_random(bytes.data(), count);
  return bytes;
}

std::string uuid4_hex() {
  thread_local IdBytes pool;
  std::uint8_t bytes[16];
  std::memcpy(bytes, pool.take(sizeof bytes), sizeof bytes);
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
  return to_hex(bytes, sizeof bytes);
}

std::string uuid4() {
  const std::string hex = uuid4_hex();
  std::string text;
  text.reserve(36);
  text.append(hex, 0, 8).append(1, '-').append(hex, 8, 4).append(1, '-').append(hex, 12, 4);
  text.append(1, '-').append(hex, 16, 4).append(1, '-').append(hex, 20, 12);
  return text;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw RuntimeError(openssl_error("SHA-256"));
  }
  return to_hex(digest, length);
}

}  // namespace korvel::host
