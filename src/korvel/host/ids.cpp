#include "korvel/host/ids.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <climits>
#include <cstring>

#include "korvel/host/errors.hpp"
#include "korvel/host/fork_generation.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

namespace {

std::string openssl_error(std::string_view what) {
  char reason[256] = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    ERR_error_string_n(code, reason, sizeof reason);
  }
  return fmt::format("{} failed: {}", what, reason);
}

// The two hex digits of every byte value, so a byte is written with one two-character copy.
constexpr std::array<char, 512> kHexPairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t i = 0; i < 256; ++i) {
    pairs[2 * i] = digits[i >> 4];
    pairs[2 * i + 1] = digits[i & 0x0F];
  }
  return pairs;
}();

// Written through a local pointer: a store through the string's own would make the compiler
// reload its buffer address after every character.
void write_hex(char* out, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 2 * i, &kHexPairs[2 * bytes[i]], 2);
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out(count * 2, '\0');
  write_hex(out.data(), bytes, count);
  return out;
}

// The 8-4-4-4-12 form of 16 bytes, written in one go: ids are drawn several times per request.
std::string hyphenated(const std::uint8_t* bytes) {
  std::string text(36, '-');
  char* out = text.data();
  write_hex(out, bytes, 4);
  write_hex(out + 9, bytes + 4, 2);
  write_hex(out + 14, bytes + 6, 2);
  write_hex(out + 19, bytes + 8, 2);
  write_hex(out + 24, bytes + 10, 6);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a UUID in its 8-4-4-4-12 text form.
std::array<std::uint8_t, 16> uuid_bytes(std::string_view text) {
  auto refuse = [text] { return ValueError(fmt::format("not a UUID: {}", repr_string(text))); };
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    throw refuse();
  }
  std::string hex;
  for (char c : text) {
    if (c != '-') hex += c;
  }
  if (hex.size() != 32) throw refuse();
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) throw refuse();
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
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

// Each call of the generator costs far more than the 16 bytes an id needs (locking and fork
// checks), and ids are drawn several times per request: a thread draws them from a block of
// secure random bytes fetched in one call and never reuses a byte.
struct IdBytes {
  std::array<std::uint8_t, 4096> block{};
  std::size_t used = 4096;
  std::uint64_t generation = 0;

  const std::uint8_t* take(std::size_t count) {
    // A forked child draws afresh, so no thread there hands out bytes its parent may also hand
    // out.
    const std::uint64_t now = fork_generation();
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

namespace {

void draw_uuid4(std::uint8_t (&bytes)[16]) {
  thread_local IdBytes pool;
  std::memcpy(bytes, pool.take(sizeof bytes), sizeof bytes);
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
}

}  // namespace

std::string uuid4_hex() {
  std::uint8_t bytes[16];
  draw_uuid4(bytes);
  return to_hex(bytes, sizeof bytes);
}

std::string uuid4() {
  std::uint8_t bytes[16];
  draw_uuid4(bytes);
  return hyphenated(bytes);
}

std::string uuid5(std::string_view namespace_uuid, std::string_view name) {
  const std::array<std::uint8_t, 16> space = uuid_bytes(namespace_uuid);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, space.data(), space.size()) == 1 &&
                  EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
                  EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) throw RuntimeError(openssl_error("SHA-1"));
  digest[6] = (digest[6] & 0x0F) | 0x50;  // version 5
  digest[8] = (digest[8] & 0x3F) | 0x80;  // RFC 4122 variant
  return hyphenated(digest);
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw RuntimeError(openssl_error("SHA-256"));
  }
  return to_hex(digest, length);
}

std::array<std::uint8_t, 32> sha256_digest(std::string_view data) {
  // The one-block hash of a short id is called per exported span, and the EVP interface
  // allocates and frees a digest context on every call, which costs two to three times the hash
  // itself; the direct SHA-256 functions work on the stack. They cannot fail.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  std::array<std::uint8_t, 32> digest{};
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, data.data(), data.size());
  SHA256_Final(digest.data(), &context);
#pragma clang diagnostic pop
  return digest;
}

}  // namespace korvel::host
