#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/knowledge/bm25_index.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace korvel::runtime::knowledge {
namespace {

std::map<std::string, std::int64_t> postings_of(const BM25Index& index, std::string_view term) {
  std::map<std::string, std::int64_t> out;
  for (auto [chunk_id, tf] : index.postings(term)) out.emplace(chunk_id, tf);
  return out;
}

TEST(Bm25TermScore, WorkedValues) {
  EXPECT_NEAR(bm25_term_score(1, 1, 1, 1, 1.0), std::log(4.0 / 3.0), 1e-12);
  EXPECT_NEAR(bm25_term_score(1, 1, 1, 1, 1.0), 0.287682, 1e-6);
  EXPECT_NEAR(bm25_term_score(2, 1, 3, 4, 2.0), 1.060356, 1e-6);
  EXPECT_EQ(bm25_term_score(0, 1, 3, 4, 2.0), 0.0);
  EXPECT_EQ(bm25_term_score(1, 1, 1, 1, 0.0), 0.0);            // no division by zero
  EXPECT_EQ(bm25_term_score(0, 1, 1, 0, 1.0, 1.5, 1.0), 0.0);  // zero denominator
  EXPECT_THROW(bm25_term_score(1, -1, 1, 1, 1.0), ValueError);
}

TEST(Bm25Index, EmptyIndexAnswersNeutrally) {
  BM25Index index;
  EXPECT_EQ(index.n_docs(), 0);
  EXPECT_EQ(index.avgdl(), 0.0);
  EXPECT_EQ(index.stats(), (Value{{"n_docs", 0}, {"avgdl", 0.0}, {"total_len", 0}}));
  EXPECT_FALSE(index.covers_corpus({}));
  EXPECT_FALSE(index.covers_corpus({"a"}));
  EXPECT_TRUE(index.source_ids().empty());
  EXPECT_EQ(index.df("x"), 0);
  EXPECT_TRUE(index.postings("x").empty());
  EXPECT_EQ(index.doc_len("x"), 0);
  EXPECT_EQ(index.seq("x"), 0);
}

TEST(Bm25Index, IndexesTermsLengthsAndReplacements) {
  EXPECT_EQ(tokenize("Hello, WORLD! hello_2"),
            (std::vector<std::string>{"hello", "world", "hello_2"}));
  EXPECT_EQ(tokenize("3.14"), (std::vector<std::string>{"3", "14"}));
  BM25Index index;
  index.set("c1", "a a b", "S");
  EXPECT_EQ(postings_of(index, "a"), (std::map<std::string, std::int64_t>{{"c1", 2}}));
  EXPECT_EQ(index.df("a"), 1);
  EXPECT_EQ(index.df("A"), 0);  // terms are looked up verbatim
  EXPECT_EQ(index.doc_len("c1"), 3);
  index.set("c2", "?! ...", "S");  // no word characters: indexed with length 0
  EXPECT_EQ(index.n_docs(), 2);
  EXPECT_DOUBLE_EQ(index.avgdl(), 1.5);
  index.set("c1", "b c", "S");  // replaced: a leaves, the ordinal stays
  EXPECT_EQ(index.df("a"), 0);
  EXPECT_TRUE(index.postings("a").empty());
  EXPECT_EQ(index.stats()["total_len"], 2);
  EXPECT_EQ(index.seq("c1"), 0);
  EXPECT_EQ(index.n_docs(), 2);
}

TEST(Bm25Index, ARefusedTextChangesNothing) {
  BM25Index index;
  index.set("c0", "hello world", "s0");
  const Value before = index.stats();
  // A bad byte after ASCII words and after a piece of non-ASCII text: the message names its
  // place in the whole text, not in the piece the tokenizer was reading.
  const std::pair<std::string, std::string> cases[] = {
      {"bad \xff text", "in position 4"},
      {"caf\xc3\xa9 \xff x", "in position 6"},
      {"\xc3\xa9\xc3", "in position 2"},
  };
  for (const auto& [bad, position] : cases) {
    SCOPED_TRACE(bad);
    for (const char* id : {"c0", "c1"}) {
      try {
        index.set(id, bad, "s1");
        ADD_FAILURE() << "indexed";
      } catch (const ValueError& error) {
        EXPECT_NE(std::string(error.what()).find(position), std::string::npos) << error.what();
      }
    }
    EXPECT_EQ(index.stats(), before);
    EXPECT_EQ(index.df("hello"), 1);
    EXPECT_EQ(index.source_ids(), (host::TextHashSet{"s0"}));
  }
  // No ordinal was used up, and the index goes on as before.
  index.set("c1", "h\u00e9llo hello", "s1");
  EXPECT_EQ(index.seq("c1"), 1);
  EXPECT_EQ(index.df("hello"), 2);
  EXPECT_EQ(index.doc_len("c1"), 2);
}

TEST(Bm25Index, OrdinalsKeptOrForgotten) {
  BM25Index index;
  for (const char* id : {"a", "b", "c"}) index.set(id, "x");
  EXPECT_EQ(index.seq("c"), 2);
  index.remove("b");
  index.set("b", "x");
  EXPECT_EQ(index.seq("b"), 3);  // forgotten: a fresh, larger ordinal
  index.remove("c", /*forget_ordinal=*/false);
  EXPECT_EQ(index.seq("c"), 2);
  EXPECT_EQ(index.n_docs(), 2);
  EXPECT_EQ(index.df("x"), 2);
  index.set("c", "x");
  EXPECT_EQ(index.seq("c"), 2);  // retained: its old place back
  index.remove("c", false);
  index.remove("c");
  EXPECT_EQ(index.seq("c"), 0);
  index.set("c", "x");
  EXPECT_EQ(index.seq("c"), 4);
}

TEST(Bm25Index, SourcesAndCoverage) {
  BM25Index index;
  index.set("x", "t", "A");
  index.set("x", "t", "B");  // moved: A has no chunk left
  EXPECT_EQ(index.source_ids(), (host::TextHashSet{"B"}));
  index.set("y", "t", "A");
  EXPECT_TRUE(index.covers_corpus({"A", "B"}));
  EXPECT_TRUE(index.covers_corpus({"A", "B", "C"}));
  EXPECT_FALSE(index.covers_corpus({"A"}));
  index.set("y", "t");  // no source: the counts no longer add up to n_docs
  EXPECT_FALSE(index.covers_corpus({"A", "B"}));
  index.remove("y");
  EXPECT_TRUE(index.covers_corpus({"B"}));
}

// Many removals and re-indexings: the lazily swept postings and the renumbered slots answer as
// a freshly built index would.
TEST(Bm25Index, ChurnMatchesAFreshIndex) {
  BM25Index churned;
  std::map<std::string, std::string> live;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = "c" + std::to_string(i % 700);
    const std::string text =
        "w" + std::to_string(i % 13) + " w" + std::to_string(i % 7) + " common";
    if (i % 3 == 0) {
      churned.remove(id);
      live.erase(id);
    } else {
      churned.set(id, text, "S");
      live[id] = text;
    }
  }
  BM25Index fresh;
  for (const auto& [id, text] : live) fresh.set(id, text, "S");
  EXPECT_EQ(churned.n_docs(), fresh.n_docs());
  EXPECT_EQ(churned.stats()["total_len"], fresh.stats()["total_len"]);
  for (const std::string term : {"common", "w0", "w6", "w12"}) {
    SCOPED_TRACE(term);
    EXPECT_EQ(churned.df(term), fresh.df(term));
    EXPECT_EQ(postings_of(churned, term), postings_of(fresh, term));
    EXPECT_EQ(churned.postings(term).size(), static_cast<std::size_t>(fresh.df(term)));
  }
}

std::shared_ptr<const contracts::KnowledgeChunk> chunk(std::string content,
                                                       Value metadata = Value::object()) {
  return std::make_shared<const contracts::KnowledgeChunk>(contracts::KnowledgeChunk{
      .content = std::move(content), .source_id = "S", .metadata = std::move(metadata)});
}

TEST(InMemoryContentStore, FlagsKeepTheIndexInStep) {
  struct Case {
    Value flag;
    bool indexed;
  };
  for (const Case& c : std::vector<Case>{{Value(true), false},
                                         {Value("false"), false},  // any non-empty text is set
                                         {Value(1), false},
                                         {Value(false), true},
                                         {Value(0), true},
                                         {Value(nullptr), true},
                                         {Value(""), true}}) {
    for (const char* key : {"is_deleted", "is_parent"}) {
      SCOPED_TRACE(std::string(key) + "=" + c.flag.dump());
      InMemoryContentStore store;
      async::run(store.store("a", chunk("tea"), std::nullopt, std::nullopt));
      async::run(store.store("k", chunk("tea"), std::nullopt, std::nullopt));
      async::run(store.store("z", Value("later"), std::nullopt, std::nullopt));
      async::run(store.store("k", chunk("tea", Value{{key, c.flag}}), std::nullopt, std::nullopt));
      EXPECT_EQ(store.bm25_index().df("tea"), c.indexed ? 2 : 1);
      EXPECT_TRUE(async::run(store.get("k", std::nullopt)).has_value());
      async::run(store.store("k", chunk("tea"), std::nullopt, std::nullopt));
      EXPECT_EQ(store.bm25_index().seq("k"), 1);  // its ordinal survived the flag
      EXPECT_EQ(store.bm25_index().df("tea"), 2);
    }
  }
}

TEST(InMemoryContentStore, IndexFollowsStoresAndDeletes) {
  InMemoryContentStore store;
  const BM25Index& shared_empty = *store.bm25_index_for("acme");
  EXPECT_EQ(&shared_empty, store.bm25_index_for("beta"));
  const BM25Index& default_index = store.bm25_index();
  async::run(store.store("a", chunk("green tea"), std::nullopt, std::nullopt));
  EXPECT_EQ(&store.bm25_index(), &default_index);  // the same live index throughout
  async::run(store.store("a", chunk("green tea"), std::nullopt, "acme"));
  EXPECT_NE(store.bm25_index_for("acme"), &shared_empty);
  EXPECT_EQ(shared_empty.n_docs(), 0);

  async::run(store.store("a", Value("green text now"), std::nullopt, std::nullopt));
  EXPECT_EQ(default_index.n_docs(), 0);  // not a chunk: out of the index, still stored
  EXPECT_EQ(async::run(store.search_text("GREEN", 10, std::nullopt)).size(), 1u);
  async::run(store.store("a", chunk("tea"), std::nullopt, std::nullopt));
  EXPECT_EQ(default_index.seq("a"), 0);
  EXPECT_TRUE(async::run(store.delete_("a", std::nullopt)));
  EXPECT_FALSE(async::run(store.delete_("a", std::nullopt)));
  async::run(store.store("a", chunk("tea"), std::nullopt, std::nullopt));
  EXPECT_EQ(default_index.seq("a"), 1);  // deleted: a new ordinal
  EXPECT_FALSE(async::run(store.delete_("x", "ghost")));
  EXPECT_EQ(store.bm25_index_for("ghost"), &shared_empty);  // nothing created
}

TEST(InMemoryContentStore, SearchTextCountsOccurrences) {
  InMemoryContentStore store;
  const auto put = [&](std::string key, StoredValue value) {
    async::run(store.store(std::move(key), std::move(value), std::nullopt, std::nullopt));
  };
  put("chunk", chunk("Tea and TEA"));
  put("text", Value("aaa"));
  put("map", Value{{"tea", "cup"}, {"b", "aa"}});
  put("parent", chunk("tea", Value{{"is_parent", true}}));
  put("bytes", Blob{"tea"});
  using Found = std::vector<ScoredKey>;
  EXPECT_EQ(async::run(store.search_text("tea", 10, std::nullopt)),
            (Found{{"chunk", 2.0}, {"parent", 1.0}}));  // map keys and bytes are not searched
  EXPECT_EQ(async::run(store.search_text("aa", 10, std::nullopt)),
            (Found{{"text", 1.0}, {"map", 1.0}}));
  const Found empty_query = async::run(store.search_text("", 10, std::nullopt));
  EXPECT_EQ(empty_query.size(), 5u);
  EXPECT_EQ(empty_query.back(), (ScoredKey{"bytes", 1.0}));
  EXPECT_EQ(empty_query.front(), (ScoredKey{"chunk", 12.0}));
  EXPECT_TRUE(async::run(store.search_text("tea", 0, std::nullopt)).empty());
  EXPECT_EQ(async::run(store.search_text("tea", 1, std::nullopt)).size(), 1u);
  EXPECT_THROW(async::run(store.search_text("tea", -1, std::nullopt)), ValueError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
