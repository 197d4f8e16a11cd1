// The hash that places keys in the maps' indexes, under a key of the process that the outside
// cannot learn.
//
// Map keys often come from outside (JSON members, names and ids in replies and documents). Were
// they placed by a hash anyone can compute, such as `std::hash`, which is the same in every
// process and whose text collisions can be solved for, a writer of keys could pick ones that land
// together: each lengthens one probe run, and n of them cost n²/2 steps to insert or find. So the
// indexes hash the bytes under a key drawn once per process from the secure random generator:
// texts of up to `kMultilinearBytes` by a multilinear hash, whose values for any two distinct
// texts are independent and uniform over the key (so keys picked without the key land together
// no more often than chance), at a few multiplications per key; longer texts by SipHash-1-3.
// Nothing stored or printed depends on the key: the maps iterate in insertion order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvel::host::internal {

// Texts up to this many bytes are hashed by the multilinear hash, which needs a key word for each
// 4 bytes.
inline constexpr std::size_t kMultilinearBytes = 128;

struct HashKey {
  std::uint64_t sip[2];
  std::uint64_t multilinear[2 + kMultilinearBytes / 4];
};

// Raises RuntimeError if the secure random generator fails.
HashKey draw_hash_key();

// The process's key, drawn at its first use rather than at static initialisation, so that a map
// filled by another file's static initialiser never sees a key not yet drawn.
inline const HashKey& process_hash_key() {
  static const HashKey key = draw_hash_key();
  return key;
}

// The bytes at `at` as a number, lowest first.
template <class Word>
std::uint64_t load_little_endian(const char* at) noexcept {
  Word word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big && sizeof word == 8) {
    return __builtin_bswap64(word);
  } else if constexpr (std::endian::native == std::endian::big) {
    return __builtin_bswap32(word);
  } else {
    return word;
  }
}

// The last `size % 8` bytes of `bytes`, lowest first: read by a few loads, which may overlap,
// rather than a byte at a time.
inline std::uint64_t tail_bytes(std::string_view bytes) noexcept {
  const std::size_t count = bytes.size() & 7;
  const char* const end = bytes.data() + bytes.size();
  if (count == 0) return 0;
  if (bytes.size() >= 8) return load_little_endian<std::uint64_t>(end - 8) >> (64 - 8 * count);
  if (count >= 4) {
    return load_little_endian<std::uint32_t>(end - count) |
           load_little_endian<std::uint32_t>(end - 4) << (8 * (count - 4));
  }
  const char* const start = end - count;
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(start[i])) << (8 * i);
  };
  return byte(0) | byte(count / 2) | byte(count - 1);
}

// The high 32 bits of m[0] + m[1]·size + Σ m[2 + i]·w[i] (mod 2^64), w[i] the i-th 32-bit word
// of `bytes` (at most `kMultilinearBytes`), the last one padded with zeros: strongly universal
// over the key `m`. The size term keeps apart texts that pad alike ("a" and "a\0").
inline std::uint64_t multilinear_hash(const std::uint64_t* m, std::string_view bytes) noexcept {
  std::uint64_t sum = m[0] + m[1] * bytes.size();
  const std::uint64_t* word_key = m + 2;
  const auto add = [&](std::uint64_t two_words) {
    sum += word_key[0] * (two_words & 0xFFFFFFFF) + word_key[1] * (two_words >> 32);
    word_key += 2;
  };
  const char* const words_end = bytes.data() + (bytes.size() & ~std::size_t{7});
  for (const char* at = bytes.data(); at != words_end; at += 8) {
    add(load_little_endian<std::uint64_t>(at));
  }
  if ((bytes.size() & 7) != 0) add(tail_bytes(bytes));
  return sum >> 32;
}

// SipHash-1-3: one round per 8-byte word of the message, three to finish.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
      : v0_(k0 ^ 0x736f6d6570736575),
        v1_(k1 ^ 0x646f72616e646f6d),
        v2_(k0 ^ 0x6c7967656e657261),
        v3_(k1 ^ 0x7465646279746573) {}

  std::uint64_t operator()(std::string_view bytes) noexcept {
    const char* const words_end = bytes.data() + (bytes.size() & ~std::size_t{7});
    for (const char* at = bytes.data(); at != words_end; at += 8) {
      absorb(load_little_endian<std::uint64_t>(at));
    }
    absorb(static_cast<std::uint64_t>(bytes.size()) << 56 | tail_bytes(bytes));
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void absorb(std::uint64_t word) noexcept {
    v3_ ^= word;
    round();
    v0_ ^= word;
  }

  void round() noexcept {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13) ^ v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17) ^ v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_;
  std::uint64_t v1_;
  std::uint64_t v2_;
  std::uint64_t v3_;
};

// The hash of the text `bytes` under the process's key.
inline std::uint64_t keyed_hash(std::string_view bytes) {
  const HashKey& key = process_hash_key();
  if (bytes.size() <= kMultilinearBytes) return multilinear_hash(key.multilinear, bytes);
  return SipHash13(key.sip[0], key.sip[1])(bytes);
}

// A caller's hash of a key of another kind, hashed again under the process's key: keys that
// share that hash still share a place, but no outsider can tell which hashes land together.
inline std::uint64_t keyed_rehash(std::uint64_t hash) {
  char bytes[sizeof hash];
  std::memcpy(bytes, &hash, sizeof hash);
  return multilinear_hash(process_hash_key().multilinear, std::string_view(bytes, sizeof bytes));
}

// A transparent hash of text keys under the process's key.
struct KeyedTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return static_cast<std::size_t>(keyed_hash(text));
  }
};

}  // namespace korvel::host::internal
