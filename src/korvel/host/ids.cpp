#include "korvel/host/ids.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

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

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // RAND_bytes takes an int count, so large requests are drawn in pieces.
  for (std::size_t done = 0; done < count;) {
    const std::size_t piece = std::min<std::size_t>(count - done, INT_MAX);
    if (RAND_bytes(bytes.data() + done, static_cast<int>(piece)) != 1) {
      throw RuntimeError(openssl_error("secure random generator"));
    }
    done += piece;
  }
  return bytes;
}

std::string uuid4_hex() {
  std::vector<std::uint8_t> bytes = random_bytes(16);
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
  return to_hex(bytes.data(), bytes.size());
}

std::string uuid4() {
  const std::string hex = uuid4_hex();
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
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
