// Keys an outsider picks to share a hash anyone can compute spread over every table that outside
// text fills: were they placed by that hash, n of them would form one bucket or probe run and
// cost n²/2 steps to insert or find.
//
// Every step a search takes past another key of a bucket or probe run compares the two keys, so
// the comparisons of texts of the keys' length that a public call makes while it takes the keys
// measure the buckets and runs it walked: a few per key when the keys spread, thousands when they
// share a place. The sanitizer's hook on memcmp counts them, with no dependence on time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "korvel/runtime/knowledge/bm25_index.hpp"
#include "support/keys_sharing_a_hash.hpp"

namespace {

std::atomic<std::size_t> key_comparisons{0};

}  // namespace

// Called by the address sanitizer after each memcmp or bcmp it intercepts.
extern "C" void __sanitizer_weak_hook_memcmp(void*, const void*, const void*, std::size_t size,
                                             int) {
  if (size == korvel::test_support::kSharingKeyBytes) ++key_comparisons;
}

namespace korvel {
namespace {

using test_support::KeyFamily;
using test_support::keys_sharing;
using Keys = std::vector<std::string>;

// The comparisons of key-sized texts that `run` makes.
std::size_t comparisons_of(const std::function<void()>& run) {
  key_comparisons = 0;
  run();
  return key_comparisons;
}

// The keys as one text of words, as a document's chunk or a memory holds them.
std::string words(const Keys& keys) {
  std::string text;
  for (const std::string& key : keys) text += key + ' ';
  return text;
}

struct Case {
  const char* call;
  std::function<void(const Keys&)> run;
};

const Case cases[] = {
    // Memory, knowledge and the keyword indexes.
    {"BM25Index::set, one chunk of the words",
     [](const Keys& keys) { runtime::knowledge::BM25Index().set("c", words(keys)); }},
    // Loaders, configuration and the runtimes.
};

class HashSpread : public ::testing::TestWithParam<KeyFamily> {};

TEST_P(HashSpread, KeysSharingAPublicHashSpreadOverEveryTableOutsideTextFills) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
  GTEST_SKIP() << "counts comparisons through the address sanitizer's memcmp hook";
#endif
  const Keys keys = keys_sharing(GetParam());
  const std::size_t n = keys.size();
  if (GetParam() == KeyFamily::standard_hash) {
    // The measure sees a table that places the keys together.
    ASSERT_GT(comparisons_of([&] {
                std::unordered_set<std::string> placed_together(keys.begin(), keys.end());
              }),
              n * n / 4);
  }
  for (const Case& c : cases) {
    // Spread, each key meets a few others on its way at most; together, n / 2 on average.
    EXPECT_LT(comparisons_of([&] { c.run(keys); }), 64 * n) << c.call;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, HashSpread,
                         ::testing::Values(KeyFamily::standard_hash, KeyFamily::old_interner_hash),
                         [](const auto& info) {
                           return info.param == KeyFamily::standard_hash ? "SharingStdHash"
                                                                         : "SharingOldInternerHash";
                         });

}  // namespace
}  // namespace korvel
