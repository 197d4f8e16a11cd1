// Keys an outsider picks to share a hash anyone can compute spread over every table that outside
// text fills: were they placed by that hash, n of them would form one bucket or probe run and
// cost n²/2 steps to insert or find.
//
// Every step a search takes past another key of a bucket or probe run compares the two keys, so
// the comparisons of texts of the keys' length that a public call makes while it takes the keys
// measure the buckets and runs it walked: a few per key when the keys spread, thousands when they
// share a place. The sanitizer's hook on memcmp counts them, with no dependence on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "hash_spread/fixtures/counted_word_index.hpp"
#include "korvel/async/run.hpp"
#include "korvel/config/yaml.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/compressor/compressor.hpp"
#include "korvel/memory/reranker/keyword.hpp"
#include "korvel/memory/scoring.hpp"
#include "korvel/memory/text.hpp"
#include "korvel/memory/word_overlap.hpp"
#include "korvel/rag/post.hpp"
#include "korvel/runtime/knowledge/bm25_index.hpp"
#include "korvel/runtime/knowledge/community/detector.hpp"
#include "korvel/runtime/knowledge/graph_extraction.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/loaders/csv_loader.hpp"
#include "korvel/runtime/knowledge/loaders/internal/xlsx_text.hpp"
#include "korvel/runtime/knowledge/loaders/xlsx_loader.hpp"
#include "korvel/runtime/knowledge/retrieval.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"
#include "korvel/runtime/planning/plan.hpp"
#include "korvel/runtime/prediction/reporting.hpp"
#include "korvel/runtime/reflection/analyzers/chain.hpp"
#include "korvel/tools/selection.hpp"
#include "runtime/knowledge/loader_support.hpp"
#include "runtime/prediction/fixtures.hpp"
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

// `Kind` loading the file `name` holding `bytes`, in a folder of its own.
template <class Kind>
void load_file(const std::string& name, const std::string& bytes) {
  const test::ScratchFolder folder;
  Kind loader({.allowed_roots = {folder.path().string()}});
  async::run(loader.load(folder.write(name, bytes)));
}

// A workbook of no sheets whose relationships part gives the keys as ids, packed by Python's
// zipfile as the loader tests' workbooks are.
void load_workbook_relating(const Keys& keys) {
  const test::ScratchFolder folder;
  std::string relationships = "<Relationships>";
  for (const std::string& key : keys) {
    relationships += "<Relationship Id=\"" + key + "\" Type=\"chartsheet\" Target=\"c.xml\"/>";
  }
  relationships += "</Relationships>";
  folder.write("parts/xl/_rels/workbook.xml.rels", relationships);
  folder.write("parts/xl/workbook.xml", "<workbook><sheets/></workbook>");
  const std::string command =
      "/usr/bin/python3 -m zipfile -c '" + folder / "book.xlsx" + "' '" + folder / "parts/xl" + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  runtime::knowledge::loaders::XLSXLoader loader({.allowed_roots = {folder.path().string()}});
  async::run(loader.load(folder / "book.xlsx"));
}

// Settled, correct predictions, one per key naming it as its reference class.
std::vector<runtime::prediction::ViewRow> predictions_of_classes(const Keys& keys) {
  using namespace runtime::prediction;
  std::vector<ViewRow> rows;
  for (const std::string& key : keys) {
    PredictionFields fields = testing::prediction_fields();
    fields.reference_class = key;
    rows.push_back(PredictionView({.prediction = Prediction(fields),
                                   .status = PredictionStatus::SETTLED,
                                   .verdict = Verdict::CORRECT,
                                   .settled_at = testing::at(11)}));
  }
  return rows;
}

// The keys as chunks of `size` words each, one chunk after another.
std::vector<std::string> chunks_of(const Keys& keys, std::size_t size) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < keys.size(); at += size) {
    chunks.push_back(
        words(Keys(keys.begin() + static_cast<std::ptrdiff_t>(at),
                   keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), at + size)))));
  }
  return chunks;
}

runtime::knowledge::contracts::ChunkRef chunk(std::string id, std::string content) {
  return std::make_shared<const runtime::knowledge::contracts::KnowledgeChunk>(
      runtime::knowledge::contracts::KnowledgeChunk{.id = std::move(id),
                                                    .content = std::move(content)});
}

// A content store that keeps no keyword index, so the keyword retriever scans its chunks.
class ChunksWithoutIndex : public runtime::knowledge::ContentStore {
 public:
  explicit ChunksWithoutIndex(std::vector<runtime::knowledge::StoredValue> chunks)
      : chunks_(std::move(chunks)) {}
  async::Task<void> store(std::string, runtime::knowledge::StoredValue,
                          std::optional<runtime::knowledge::StoredValue>,
                          std::optional<std::string>) override {
    co_return;
  }
  async::Task<std::optional<runtime::knowledge::StoredValue>> get(
      std::string, std::optional<std::string>) override {
    co_return std::nullopt;
  }
  async::Task<bool> delete_(std::string, std::optional<std::string>) override { co_return false; }
  async::Task<std::vector<runtime::knowledge::StoredValue>> all(
      std::optional<std::string>) override {
    co_return chunks_;
  }
  async::Task<std::vector<runtime::knowledge::ScoredKey>> search_text(
      std::string, std::int64_t, std::optional<std::string>) override {
    co_return std::vector<runtime::knowledge::ScoredKey>{};
  }
  bool accepts_tenant(runtime::knowledge::StoreOp) const override { return true; }

 private:
  std::vector<runtime::knowledge::StoredValue> chunks_;
};

// A model's reply naming each key as an entity.
std::string graph_reply(const Keys& keys) {
  Value entities = Value::array();
  for (const std::string& key : keys) entities.push_back(Value{{"name", key}, {"type", "THING"}});
  return Value{{"entities", std::move(entities)}}.dump();
}

struct Case {
  const char* call;
  std::function<void(const Keys&)> run;
};

const Case cases[] = {
    // Memory, knowledge and the keyword indexes.
    {"BM25Index::set, one chunk of the words",
     [](const Keys& keys) { runtime::knowledge::BM25Index().set("c", words(keys)); }},
    {"InMemoryContentStore::store, chunks of 64 words",
     [](const Keys& keys) {
       runtime::knowledge::InMemoryContentStore store;
       std::size_t n = 0;
       for (std::string& text : chunks_of(keys, 64)) {
         std::string id = "c" + std::to_string(n++);
         async::run(store.store(id, chunk(id, std::move(text)), std::nullopt, std::nullopt));
       }
     }},
    {"KeywordScorer::fit on a memory",
     [](const Keys& keys) {
       const std::string content = words(keys);
       const memory::Scorable entry{.id = "m", .content = content};
       memory::KeywordScorer().fit(std::span(&entry, 1));
     }},
    {"KeywordScorer::score of an entry outside a fit",
     [](const Keys& keys) {
       const std::string content = words(keys);
       memory::KeywordScorer().score(memory::MemoryPlan{.query = keys[0]},
                                     memory::Scorable{.content = content});
     }},
    {"memory KeywordReranker::rerank",
     [](const Keys& keys) {
       std::vector<memory::RetrievalResult> results{
           {.entry = memory::share_record({.id = "m", .content = words(keys)})}};
       async::run(memory::reranker::KeywordReranker().rerank(keys[0], std::move(results)));
     }},
    {"KeywordRetriever::retrieve over a store without an index",
     [](const Keys& keys) {
       auto storage = std::make_shared<runtime::knowledge::StorageRegistry>();
       storage->register_(
           "content", std::make_shared<ChunksWithoutIndex>(
                          std::vector<runtime::knowledge::StoredValue>{chunk("c", words(keys))}));
       async::run(runtime::knowledge::KeywordRetriever(storage).retrieve(
           keys[0], std::nullopt, {}, 10, 0.0, std::nullopt, std::nullopt));
     }},
    {"memory::WordOverlap of a query of the words",
     [](const Keys& keys) { memory::WordOverlap(words(keys)).share_in(keys[0]); }},
    {"memory::idf_weights", [](const Keys& keys) { memory::idf_weights({keys}); }},
    {"TFIDFEmbedding::fit",
     [](const Keys& keys) { async::run(embedding::TFIDFEmbedding().fit({words(keys)})); }},
    {"LouvainCommunityDetector::detect, entity names",
     [](const Keys& keys) {
       runtime::knowledge::community::LouvainCommunityDetector().detect({}, keys);
     }},
    {"BM25Index::set of each key as a chunk id",
     [](const Keys& keys) {
       runtime::knowledge::BM25Index index;
       for (const std::string& key : keys) index.set(key, "word");
     }},
    {"BM25Index::set of each key as a source id",
     [](const Keys& keys) {
       runtime::knowledge::BM25Index index;
       for (std::size_t i = 0; i < keys.size(); ++i) {
         index.set("c" + std::to_string(i), "word", keys[i]);
       }
     }},
    {"tools::Bm25Index over a tool list",
     [](const Keys& keys) {
       std::vector<tools::ToolDescriptor> tools(keys.size());
       for (std::size_t i = 0; i < keys.size(); ++i) tools[i].description = keys[i];
       tools::Bm25Index index(tools);
     }},
    {"parse_graph_reply and GraphExtractor::apply, entity names",
     [](const Keys& keys) {
       runtime::knowledge::InMemoryGraphStore graph;
       async::run(runtime::knowledge::GraphExtractor(nullptr).apply(
           runtime::knowledge::parse_graph_reply(graph_reply(keys), "c"), graph));
     }},
    {"InMemoryGraphStore::neighbors along a chain of the keys",
     [](const Keys& keys) {
       runtime::knowledge::InMemoryGraphStore graph;
       async::run([&]() -> async::Task<void> {
         for (const std::string& key : keys) co_await graph.upsert_entity(key);
         for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
           co_await graph.upsert_relation(keys[i], keys[i + 1], "next");
         }
         co_await graph.neighbors(keys[0], static_cast<std::int64_t>(keys.size()));
       }());
     }},
    {"memory InMemoryBackend::put and get_batch, record ids",
     [](const Keys& keys) {
       memory::backend::InMemoryBackend backend;
       async::run([&]() -> async::Task<void> {
         for (const std::string& key : keys) co_await backend.put({.id = key});
         co_await backend.get_batch(keys);
       }());
     }},
    {"rag Deduplicator::deduplicate, document ids",
     [](const Keys& keys) {
       std::vector<rag::CandidatePtr> candidates;
       for (const std::string& key : keys) {
         candidates.push_back(std::make_shared<interfaces::rag::RetrievalCandidate>(
             interfaces::rag::RetrievalCandidate{.document_id = key}));
       }
       rag::Deduplicator().deduplicate(std::move(candidates));
     }},
    // Loaders, configuration and the runtimes.
    {"CSVLoader::load, a header row of the keys",
     [](const Keys& keys) {
       std::string header;
       for (const std::string& key : keys) header += key + ',';
       header.back() = '\n';
       load_file<runtime::knowledge::loaders::CSVLoader>("keys.csv", header);
     }},
    {"yaml_loads, a mapping of the keys",
     [](const Keys& keys) {
       std::string mapping;
       for (const std::string& key : keys) mapping += key + ": 1\n";
       config::yaml_loads(mapping);
     }},
    {"build_calibration, the keys as reference classes",
     [](const Keys& keys) {
       runtime::prediction::build_calibration(predictions_of_classes(keys), {.min_n = 1});
     }},
    {"PlanValidator::validate, the keys as task ids",
     [](const Keys& keys) {
       runtime::planning::ExecutionPlan plan;
       for (const std::string& key : keys) plan.tasks.push_back({.id = key});
       runtime::planning::PlanValidator().validate(plan);
     }},
    {"ChainAnalyzer::analyze, the keys as step names",
     [](const Keys& keys) {
       // A dependency reaching past the step before makes the analyzer gather every name.
       Value steps = Value::array();
       for (const std::string& key : keys) steps.push_back(Value{{"name", key}});
       steps.push_back(Value{{"name", "last"}, {"depends_on", keys.front()}});
       const runtime::reflection::types::ReflectionContext context{
           .execution_result = {.output = {{"steps", steps}}}};
       async::run(runtime::reflection::analyzers::ChainAnalyzer().analyze(context));
     }},
    {"ChainAnalyzer::analyze, step names of lists and maps, each depending on the step two back",
     [](const Keys& keys) {
       // Lists and maps holding the keys, and maps under one key holding numbers: each a name
       // that is not a text, compared by value, and the numbers placed by their value.
       Value steps = Value::array();
       for (std::size_t i = 0; i < keys.size(); ++i) {
         Value name = i % 3 == 0   ? Value::array({keys[i]})
                      : i % 3 == 1 ? Value{{"id", keys[i]}}
                                   : Value{{keys.front(), i}};
         Value step = {{"name", name}};
         if (i >= 2) step["depends_on"] = steps[i - 2]["name"];
         steps.push_back(std::move(step));
       }
       const runtime::reflection::types::ReflectionContext context{
           .execution_result = {.output = {{"steps", steps}}}};
       async::run(runtime::reflection::analyzers::ChainAnalyzer().analyze(context));
     }},
    {"XLSXLoader::load, the keys as relationship ids", load_workbook_relating},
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

// The numFmtId values of a workbook's styles are integers, compared without memcmp, so their
// measure is the largest bucket of the loader's table of them when the ids are multiples of its
// bucket count: all in one when an id is its own hash, as under std::hash.
TEST(IntegerHashSpread, NumberFormatIdsThatAreMultiplesOfTheBucketCountSpreadOverBuckets) {
  runtime::knowledge::loaders::internal::NumberFormatDates formats;
  const long count = static_cast<long>(test_support::kSharingKeyCount);
  formats.reserve(static_cast<std::size_t>(count));
  const auto step = static_cast<long>(formats.bucket_count());
  for (long i = 0; i < count; ++i) formats.emplace(i * step, false);
  ASSERT_EQ(formats.bucket_count(), static_cast<std::size_t>(step));
  std::size_t largest = 0;
  for (std::size_t bucket = 0; bucket < formats.bucket_count(); ++bucket) {
    largest = std::max(largest, formats.bucket_size(bucket));
  }
  EXPECT_LT(largest, 64u);
}

// Contents of 48 bytes that shared one value of the memory compressor's old case-blind hash, a
// multiply-mix in two lanes: one over the first 8 bytes of every 16, the other over the second 8
// and then the last 8. The first two words of each lane take one of 16 spellings that bring the
// lane to one state, and the last 16 bytes are the same in every content: 16^2 contents.
Keys contents_sharing_the_old_compressor_hash() {
  static const char* const lanes[2][16][2] = {
      {{"6dwehshw", "sa93x6k0"},
       {"zfsro8vg", "7axmevff"},
       {"zv4scm1l", "718qjp9r"},
       {"zv430rsb", "7181j0nt"},
       {"ujo2aw2d", "lv9i1fj4"},
       {"a0ho1l6n", "he2bj331"},
       {"uiiuwgm4", "lk3ckb2v"},
       {"6d2plck3", "sa8e9tzb"},
       {"as6h23xk", "hje0zg64"},
       {"zvwu36pq", "71cj7knv"},
       {"690xszi1", "sh7xb8zb"},
       {"atfjlvmo", "hqqfgb61"},
       {"3w1zg1kk", "2bbpun63"},
       {"zrt0nv2a", "7ehuljmf"},
       {"a175l2wi", "hpmuv3vu"},
       {"atkck6oc", "hq2mb1i2"}},
      {{"2uy1c7ud", "w3at1td9"},
       {"v5m0nvih", "srxyycio"},
       {"2uyfg7t8", "w3a1gnvb"},
       {"cqe0173y", "pc1f9ui7"},
       {"ckwn4lj7", "peyvan0r"},
       {"vad6maj3", "snetvazl"},
       {"vaixinir", "snfq8w78"},
       {"ckit2w7c", "pegz4dyc"},
       {"2nwy0ymm", "wdv87c3z"},
       {"v57qgc3s", "srvmyz3l"},
       {"vk6tyu0e", "sp8rxtap"},
       {"2z0b3nck", "w0o7uadw"},
       {"r47fc22q", "7v7rleb2"},
       {"cgidpd80", "p1oqkqy2"},
       {"c5kwf0de", "pgbb8pp3"},
       {"cg3b1w1b", "p1e65dnb"}},
  };
  Keys contents;
  for (const auto& a : lanes[0]) {
    for (const auto& b : lanes[1]) {
      contents.push_back(std::string(a[0]) + b[0] + a[1] + b[1] + "mergekeypieces00");
    }
  }
  return contents;
}

// The comparisons the compressor's deduplication makes of `contents`, which must all be kept.
std::size_t deduplication_comparisons(const Keys& contents) {
  std::vector<memory::RetrievalResult> results;
  for (const std::string& content : contents) {
    results.push_back({.entry = memory::share_record({.id = "m", .content = content})});
  }
  std::size_t kept = 0;
  const std::size_t comparisons = comparisons_of([&] {
    kept = async::run(memory::DeduplicateStrategy().compress(std::move(results), 0)).size();
  });
  EXPECT_EQ(kept, contents.size()) << "distinct contents dropped";
  return comparisons;
}

TEST(HashSpread, ContentsSharingTheOldCompressorHashSpreadOverItsDeduplication) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
  GTEST_SKIP() << "counts comparisons through the address sanitizer's memcmp hook";
#endif
  const Keys contents = contents_sharing_the_old_compressor_hash();
  EXPECT_LT(deduplication_comparisons(contents), 64 * contents.size());
}

// Contents of 48 bytes that differ only in their last 12 characters, each one of two spellings
// the deduplication tells apart (it sets aside only the case of 'A' to 'Z') but bit 5 set in
// every byte makes alike: hashed so, all 4,096 would share one hash under every key.
TEST(HashSpread, ContentsAlikeButForBitsTheCaseFoldKeepsSpreadOverTheDeduplication) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
  GTEST_SKIP() << "counts comparisons through the address sanitizer's memcmp hook";
#endif
  constexpr std::size_t chosen = 12;
  const struct {
    const char* spellings;
    const char* first;
    const char* second;
  } rows[] = {
      {"'@' or '`'", "@", "`"},
      {"'[' or '{'", "[", "{"},
      {"a digit or a control byte", "1", "\x11"},
      // Not ASCII: lower-cased into a key of its own, whose bytes are hashed alike.
      {"U+0101 or U+0121, letters whose UTF-8 differ in bit 5", "\xc4\x81", "\xc4\xa1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.spellings);
    const std::size_t width = std::string_view(row.first).size();
    const std::string start =
        "note " + std::string(test_support::kSharingKeyBytes - 5 - chosen * width, 'x');
    Keys contents;
    for (std::size_t i = 0; i < (std::size_t{1} << chosen); ++i) {
      std::string content = start;
      for (std::size_t b = 0; b < chosen; ++b) {
        content += (i >> b & 1) != 0 ? row.second : row.first;
      }
      contents.push_back(std::move(content));
    }
    EXPECT_LT(deduplication_comparisons(contents), 64 * contents.size());
  }
}

// Words of 't' and six letters, either the first `count` in order or the first `count` whose hash
// under the TF-IDF word index's old FNV-1a falls below 64 in its low 15 bits (one in 512 or so):
// placed by that hash in a table of up to 32,768 slots, those all begin their probes in the first
// 64 slots and fill one run.
Keys seven_letter_words(std::size_t count, bool sharing_the_old_run) {
  Keys words;
  for (std::uint64_t n = 0; words.size() < count; ++n) {
    char word[7] = {'t'};
    for (std::uint64_t rest = n, at = 1; at < 7; ++at, rest /= 26) {
      word[at] = static_cast<char>('a' + rest % 26);
    }
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : word) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ULL;
    }
    if (!sharing_the_old_run || ((hash ^ (hash >> 32)) & 0x7fff) < 64) {
      words.emplace_back(word, sizeof word);
    }
  }
  return words;
}

TEST(HashSpread, WordsSharingTheOldWordIndexRunSpreadOverTheEmbeddersVocabulary) {
  const std::size_t n = test_support::kSharingKeyCount;
  const std::size_t ordinary = test_support::word_index_comparisons(seven_letter_words(n, false));
  // The measure sees each word indexed and found.
  ASSERT_GE(ordinary, 2 * n);
  EXPECT_LT(test_support::word_index_comparisons(seven_letter_words(n, true)), 4 * ordinary);
}

INSTANTIATE_TEST_SUITE_P(Families, HashSpread,
                         ::testing::Values(KeyFamily::standard_hash, KeyFamily::old_interner_hash),
                         [](const auto& info) {
                           return info.param == KeyFamily::standard_hash ? "SharingStdHash"
                                                                         : "SharingOldInternerHash";
                         });

}  // namespace
}  // namespace korvel
