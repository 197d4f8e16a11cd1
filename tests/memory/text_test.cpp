#include "korvel/memory/text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <utility>

#include "korvel/async/run.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/internal/dot_kernel.hpp"

namespace korvel::memory {
namespace {

using Tokens = std::vector<std::string>;

TEST(MemoryText, TokenizeAndNormalize) {
  const std::string a60(60, 'a'), b62(62, 'b'), c127(127, 'c');
  struct Case {
    std::string text;
    Tokens tokens;
    std::string normalized;
  };
  for (const Case& c : {
           Case{"Hello, World! Hello", {"hello", "world", "hello"}, "hello world hello"},
           Case{"x+y and #tag", {"x", "y", "and", "tag"}, "x y and tag"},
           Case{"Don't stop", {"don", "t", "stop"}, "don t stop"},
           Case{"snake_case e-mail", {"snake_case", "e", "mail"}, "snake_case e mail"},
           Case{"  a\t\tb\n", {"a", "b"}, "a b"},
           Case{"!!!", {}, ""},
           Case{"", {}, ""},
           Case{"na\u00efve CAF\u00c9 42",
                {"na\u00efve", "caf\u00e9", "42"},
                "na\u00efve caf\u00e9 42"},
           Case{"\u0130x", {"i", "x"}, "i x"},  // lower-cased first: the dot is no word character
           Case{"\u039f\u0394\u039f\u03a3 \u2167",
                {"\u03bf\u03b4\u03bf\u03c2", "\u2177"},
                "\u03bf\u03b4\u03bf\u03c2 \u2177"},  // final sigma; a letter number
           // ASCII text is classified 64 bytes at a time: runs across those blocks, capitals on
           // either side of a block's end, a run that ends the text at a block's end.
           Case{a60 + " xyZW12_q " + b62 + "Q",
                {a60, "xyzw12_q", b62 + "q"},
                a60 + " xyzw12_q " + b62 + "q"},
           Case{c127 + "D", {c127 + "d"}, c127 + "d"},
           // A piece of mixed text longer than a block, its last bytes in a partial one.
           Case{"\u00e9 " + a60 + "xY_z-w",
                {"\u00e9", a60 + "xy_z", "w"},
                "\u00e9 " + a60 + "xy_z w"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize(c.text), c.tokens);
    EXPECT_EQ(normalize(c.text), c.normalized);
    Tokens streamed;
    for_each_token(c.text, [&](std::string_view token) { streamed.emplace_back(token); });
    EXPECT_EQ(streamed, c.tokens);
  }
}

// The block scan against a byte-at-a-time one, over random ASCII text of every length around
// the 64-byte blocks, with runs crossing block ends and capitals anywhere.
TEST(MemoryText, AsciiTokensMatchAPlainScan) {
  std::mt19937 random(3);
  const std::string alphabet = "abZ_9 .-\t";
  for (std::size_t size = 0; size < 200; ++size) {
    for (int round = 0; round < 8; ++round) {
      std::string text(size, ' ');
      // Few blanks in some rounds, so that runs are long and cross block ends.
      std::uniform_int_distribution<std::size_t> pick(0, round % 2 ? 4 : alphabet.size() - 1);
      for (char& ch : text) ch = alphabet[pick(random)];
      Tokens expected;
      std::string run;
      for (const char ch : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
          run.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        } else if (!run.empty()) {
          expected.push_back(std::exchange(run, {}));
        }
      }
      SCOPED_TRACE(text);
      EXPECT_EQ(tokenize(text), expected);
      Tokens streamed;
      for_each_token(text, [&](std::string_view token) { streamed.emplace_back(token); });
      EXPECT_EQ(streamed, expected);
    }
  }
}

TEST(MemoryText, OverlapAndIdf) {
  EXPECT_EQ(token_overlap_score({}, "anything"), 0.0);
  EXPECT_DOUBLE_EQ(token_overlap_score({"hello", "hello", "x"}, "Hello there"), 2.0 / 3.0);
  EXPECT_EQ(token_overlap_score({"Hello"}, "hello"), 0.0);
  EXPECT_EQ(token_overlap_score({"hello"}, ""), 0.0);

  EXPECT_TRUE(idf_from_token_sets({}).empty());
  EXPECT_EQ(idf_from_token_sets({{"a"}}).at("a"), std::log(1.0 + 0.5 / 1.5));
  const IdfMap two = idf_from_token_sets({{"a", "b"}, {"a"}});
  EXPECT_EQ(two.at("a"), std::log(1.0 + 0.5 / 2.5));
  EXPECT_EQ(two.at("b"), std::log(2.0));
  const IdfMap repeated = idf_weights({{"a", "a"}, {"b"}});
  EXPECT_EQ(repeated.at("a"), std::log(2.0));
  EXPECT_EQ(repeated.at("b"), std::log(2.0));
  EXPECT_TRUE(idf_weights({{}}).empty());
}

TEST(MemoryText, InternerNumbersTokensInOrderOfFirstSight) {
  TokenInterner ids;
  EXPECT_EQ(ids.find("tea"), TokenInterner::NONE);
  // Enough tokens to regrow the table several times; every one keeps its number and text.
  std::vector<std::string> texts{"", "tea", "caf\u00e9"};
  for (int i = 0; i < 1000; ++i) texts.push_back("w" + std::to_string(i));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ids.intern(texts[i]), i);
    EXPECT_EQ(ids.intern(texts[i]), i);
  }
  ASSERT_EQ(ids.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ids.find(texts[i]), i);
    EXPECT_EQ(ids.text(static_cast<TokenInterner::Id>(i)), texts[i]);
  }
  EXPECT_EQ(ids.find("w1000"), TokenInterner::NONE);
  EXPECT_EQ(ids.find("te"), TokenInterner::NONE);
  ids.clear();
  EXPECT_EQ(ids.size(), 0u);
  EXPECT_EQ(ids.find("tea"), TokenInterner::NONE);
  EXPECT_EQ(ids.intern("cup"), 0u);
}

TEST(MemoryText, VectorsCompareByCosine) {
  using V = std::vector<double>;
  EXPECT_EQ(vector_norm(V{3, 4}), 5.0);
  EXPECT_EQ(vector_norm(V{}), 0.0);
  struct Case {
    V a, b;
    double cosine;
  };
  for (const Case& c :
       {Case{{3, 4}, {4, 3}, 0.96}, Case{{1, 0}, {-1, 0}, -1.0}, Case{{1, 2}, {1, 2, 3}, 0.0},
        Case{{}, {}, 0.0}, Case{{0, 0}, {1, 1}, 0.0}}) {
    SCOPED_TRACE(c.cosine);
    EXPECT_EQ(cosine_similarity(c.a, c.b), c.cosine);
    EXPECT_EQ(CosineScorer(c.a).score(c.b), c.cosine);
  }
  const V unit{1, 0};
  const CosineScorer scorer(unit);
  EXPECT_EQ(scorer.score(V{1, 0}, 2.0), 0.5);  // a given norm is trusted
  EXPECT_EQ(scorer.score(V{1, 0, 0}), 0.0);
  const V empty;
  EXPECT_EQ(CosineScorer(empty).query_norm(), 0.0);
  EXPECT_EQ(CosineScorer(empty).score(empty), 0.0);
}

TEST(MemoryText, ScorerIsBitEqualToCosineSimilarity) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  for (std::size_t dim : {1u, 7u, 8u, 9u, 384u, 1001u}) {
    SCOPED_TRACE(dim);
    std::vector<double> q(dim), c(dim);
    for (std::size_t i = 0; i < dim; ++i) {
      q[i] = normal(random);
      c[i] = normal(random);
    }
    const CosineScorer scorer(q);
    EXPECT_EQ(scorer.score(c), cosine_similarity(q, c));
    EXPECT_EQ(scorer.score(c, vector_norm(c)), cosine_similarity(q, c));
    EXPECT_NEAR(cosine_similarity(q, q), 1.0, 1e-12);
  }
}

// The kernel's order written out plainly: sixteen lanes, a pairwise join, the tail in order.
double sixteen_lane_dot(const std::vector<double>& a, const std::vector<double>& b) {
  double l[16] = {};
  const std::size_t full = a.size() / 16 * 16;
  for (std::size_t i = 0; i < full; ++i) l[i % 16] += a[i] * b[i];
  double pairs[8], quads[4];
  for (int k = 0; k < 8; ++k) pairs[k] = l[2 * k] + l[2 * k + 1];
  for (int k = 0; k < 4; ++k) quads[k] = pairs[2 * k] + pairs[2 * k + 1];
  double sum = (quads[0] + quads[1]) + (quads[2] + quads[3]);
  for (std::size_t i = full; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

TEST(MemoryText, EveryProcessorPathGivesTheSameBits) {
  using internal::DotPath;
  std::vector<DotPath> paths;
  for (DotPath p : {DotPath::SCALAR, DotPath::SSE2, DotPath::AVX2}) {
    if (internal::dot_path_available(p)) paths.push_back(p);
  }
  EXPECT_TRUE(internal::dot_path_available(internal::dot_path()));
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  for (std::size_t dim : {0u, 1u, 15u, 16u, 17u, 33u, 384u, 1001u}) {
    SCOPED_TRACE(dim);
    const std::size_t rows = 5;
    std::vector<double> q(dim), matrix(rows * dim);
    for (double& x : q) x = normal(random) * 1e3;
    for (double& x : matrix) x = normal(random) * 1e-3;
    for (DotPath p : paths) {
      SCOPED_TRACE(static_cast<int>(p));
      std::vector<double> out(rows);
      internal::dot_rows_on(p, q.data(), matrix.data(), rows, dim, out.data());
      for (std::size_t r = 0; r < rows; ++r) {
        const std::vector<double> row(matrix.begin() + static_cast<std::ptrdiff_t>(r * dim),
                                      matrix.begin() + static_cast<std::ptrdiff_t>((r + 1) * dim));
        const double expected = sixteen_lane_dot(q, row);
        EXPECT_EQ(internal::dot_on(p, q.data(), row.data(), dim), expected);
        EXPECT_EQ(out[r], expected);
        EXPECT_EQ(internal::dot(q.data(), row.data(), dim), expected);
      }
    }
  }
}

// Replies with a fixed vector, or fails, and counts its calls.
class ScriptedEmbedder : public embedding::EmbeddingProvider {
 public:
  explicit ScriptedEmbedder(std::optional<std::vector<double>> reply) : reply_(std::move(reply)) {}
  int calls = 0;

  async::Task<std::vector<double>> embed(std::string) override {
    ++calls;
    if (!reply_) throw RuntimeError("embedder down");
    co_return *reply_;
  }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string>) override {
    co_return std::vector<std::vector<double>>{};
  }
  std::int64_t dimensions() const override { return 2; }

 private:
  std::optional<std::vector<double>> reply_;
};

TEST(MemoryText, EmbedQueryGivesAUsableVectorOrNone) {
  using V = std::vector<double>;
  struct Case {
    V reply, expected;
  };
  for (const Case& c : {Case{{0.1, 0.2}, {0.1, 0.2}}, Case{{}, {}}, Case{{0.0, 0.0}, {}}}) {
    SCOPED_TRACE(c.reply.size());
    auto embedder = std::make_shared<ScriptedEmbedder>(c.reply);
    EXPECT_EQ(async::run(embed_query(embedder, "q")), c.expected);
    EXPECT_EQ(embedder->calls, 1);
  }
  auto unfitted = std::make_shared<embedding::TFIDFEmbedding>(4);
  EXPECT_EQ(async::run(embed_query(unfitted, "tea time")), V{});
  EXPECT_FALSE(unfitted->is_fitted());  // never called
  EXPECT_THROW(async::run(embed_query(std::make_shared<ScriptedEmbedder>(std::nullopt), "q")),
               RuntimeError);
}

}  // namespace
}  // namespace korvel::memory
