#include "korvel/host/internal/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace korvel::host::internal {
namespace {

// Reference values from an independent SipHash-1-3, for lengths short of, at and past one word
// and under a key whose halves differ, so a lost round or a swapped half shows.
TEST(KeyedHash, SipHashAgreesWithReferenceValues) {
  struct Case {
    std::uint64_t k0, k1;
    std::string_view text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, 0, "", 0xd1fba762150c532c},
      {0, 0, "abcdefgh", 0x3f7b849c0b8e35ea},
      {0, 0, "abcdefghijklmnopq", 0x61c47e6da27eaccc},
      {0xaed66ce184be2329, 0xebe9bbf1f1499052, "a", 0xd6300bc9f7cc0e73},
      {0xaed66ce184be2329, 0xebe9bbf1f1499052, "abcdefg", 0x2cc75771f0205010},
      {0xaed66ce184be2329, 0xebe9bbf1f1499052, "abcdefghijklmno", 0x2d206ad17faa7e20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SipHash13(c.k0, c.k1)(c.text), c.hash);
  }
}

// The multilinear hash, read a word or a few overlapping loads at a time, agrees with its
// definition taken a byte at a time, at every length it serves; texts that pad to the same words
// stay apart through the size term.
TEST(KeyedHash, MultilinearHashFollowsItsDefinition) {
  std::mt19937_64 random(3);
  std::uint64_t m[2 + kMultilinearBytes / 4];
  for (std::uint64_t& word : m) word = random();
  std::string text;
  for (std::size_t size = 0; size <= kMultilinearBytes; ++size) {
    SCOPED_TRACE(size);
    std::uint64_t sum = m[0] + m[1] * size;
    for (std::size_t i = 0; i < size; i += 4) {
      std::uint64_t word = 0;
      for (std::size_t b = i; b < size && b < i + 4; ++b) {
        word |= std::uint64_t{static_cast<unsigned char>(text[b])} << (8 * (b - i));
      }
      sum += m[2 + i / 4] * word;
    }
    EXPECT_EQ(multilinear_hash(m, text), sum >> 32);
    text += static_cast<char>(random());
  }
  EXPECT_NE(multilinear_hash(m, "a"), multilinear_hash(m, std::string_view("a\0", 2)));
  EXPECT_NE(multilinear_hash(m, ""), multilinear_hash(m, std::string_view("\0", 1)));
}

// The key is drawn, not left as it starts.
TEST(KeyedHash, HashesUnderAKeyDrawnForTheProcess) {
  const HashKey& key = process_hash_key();
  EXPECT_TRUE(key.sip[0] != 0 || key.sip[1] != 0);
  const std::uint64_t zero[2 + kMultilinearBytes / 4] = {};
  EXPECT_NE(keyed_hash("abcdefgh"), multilinear_hash(zero, "abcdefgh"));
}

}  // namespace
}  // namespace korvel::host::internal
