#include "korvel/embedding/tfidf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "support/hostile_paths.hpp"

namespace korvel::embedding {
namespace {

using Vector = std::vector<double>;
using Words = std::vector<std::string>;

struct ScratchFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("korvel-tfidf-" + uuid4());
  ~ScratchFile() { std::filesystem::remove(path); }
  void write(const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
  std::string read() const {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
};

Vector embed(TFIDFEmbedding& model, std::string text) { return async::run(model.embed(text)); }

TFIDFEmbedding fitted_fruit() {
  TFIDFEmbedding model(4);
  async::run(model.fit({"apple banana", "apple cherry"}));
  return model;
}

TEST(TfidfTokenize, SplitsOnUnicodeWhitespaceAndKeepsLongerPieces) {
  struct Case {
    std::string text;
    Words words;
  };
  for (const Case& c : {
           Case{"Hello, World!  a I x foo-bar", {"hello,", "world!", "foo-bar"}},
           Case{"ab\u1680cd\u3000ef\u00a0gh\u2028ij\u001cKL", {"ab", "cd", "ef", "gh", "ij", "kl"}},
           Case{"\u039f\u0394\u039f\u03a3 \u03a3\u0391",
                {"\u03bf\u03b4\u03bf\u03c2", "\u03c3\u03b1"}},
           Case{"\u0130 \u0130x \u00e9 \u00df \u00dfa",
                {"i\u0307x", "\u00dfa"}},  // length as split
           Case{"  \t\n", {}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TFIDFEmbedding::tokenize(c.text), c.words);
  }
}

TEST(TfidfEmbedding, FitsVocabularyAndIdfByDocumentFrequency) {
  TFIDFEmbedding model = fitted_fruit();
  using Vocab = std::vector<std::pair<std::string, std::int64_t>>;
  using Idf = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(model.vocab(), (Vocab{{"apple", 0}, {"banana", 1}, {"cherry", 2}}));
  EXPECT_EQ(model.idf(),
            (Idf{{"apple", std::log(2.0 / 3.0) + 1.0}, {"banana", 1.0}, {"cherry", 1.0}}));

  const Vector v = embed(model, "apple banana");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_NEAR(v[0], 0.5110374785703176, 1e-15);
  EXPECT_NEAR(v[1], 0.8595584305307536, 1e-15);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(v[3], 0.0);
  // tf divides by every word of the text, unknown ones included.
  const Vector repeated = embed(model, "cherry cherry apple mango");
  EXPECT_NEAR(repeated[0], 0.28494397781105185, 1e-15);
  EXPECT_NEAR(repeated[2], 0.958544171913436, 1e-15);
  for (const char* text : {"grape melon", "", "a b c"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(embed(model, text), Vector(4, 0.0));
  }

  TFIDFEmbedding one(2);
  async::run(one.fit({"x1 x2 x3 x1"}));
  for (const auto& [word, idf] : one.idf()) EXPECT_EQ(idf, 1.0 - std::log(2.0));
  EXPECT_EQ(one.vocab().size(), 2u);  // more words than dimensions: the first counted win ties
  EXPECT_EQ(one.vocab()[0].first, "x1");
  EXPECT_EQ(embed(one, "x3").size(), 2u);
}

TEST(TfidfEmbedding, FitsItselfOnFirstInputThatHasWords) {
  TFIDFEmbedding model(4);
  EXPECT_TRUE(model.needs_corpus_fit());
  EXPECT_FALSE(model.is_fitted());
  // Input without any word leaves the model unfitted instead of fixing an empty vocabulary.
  EXPECT_EQ(async::run(model.batch({})), std::vector<Vector>{});
  EXPECT_EQ(embed(model, "  a "), Vector(4, 0.0));
  EXPECT_EQ(async::run(model.batch({"", "x"})), (std::vector<Vector>{Vector(4), Vector(4)}));
  EXPECT_FALSE(model.is_fitted());

  EXPECT_EQ(embed(model, "tea time")[0], std::sqrt(0.5));
  EXPECT_TRUE(model.is_fitted());
  EXPECT_EQ(embed(model, "coffee break"), Vector(4, 0.0));  // the first fit stays

  TFIDFEmbedding batched(4);
  const auto vectors = async::run(batched.batch({"apple banana", "apple cherry"}));
  TFIDFEmbedding reference = fitted_fruit();
  EXPECT_EQ(vectors[0], embed(reference, "apple banana"));
  EXPECT_EQ(vectors.size(), 2u);

  TFIDFEmbedding explicit_empty(4);
  async::run(explicit_empty.fit({}));  // an explicit fit on nothing is still a fit
  EXPECT_TRUE(explicit_empty.is_fitted());
  EXPECT_TRUE(explicit_empty.vocab().empty());
}

TEST(TfidfEmbedding, SavesTheExactFileAndLoadsItBack) {
  TFIDFEmbedding model(2);
  async::run(model.fit({"apple caf\u00e9", "apple \u00c4\u00d6"}));
  const ScratchFile file;
  model.save(file.path.string());
  EXPECT_EQ(file.read(),
            R"({"vocab": {"apple": 0, "caf\u00e9": 1}, "idf": {"apple": 0.5945348918918356, )"
            R"("caf\u00e9": 1.0, "\u00e4\u00f6": 1.0}})");

  TFIDFEmbedding loaded(2);
  loaded.load(file.path.string());
  EXPECT_TRUE(loaded.is_fitted());
  EXPECT_EQ(loaded.vocab(), model.vocab());
  EXPECT_EQ(loaded.idf(), model.idf());
  for (const char* text : {"apple", "Caf\u00c9 apple apple", "none"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(embed(loaded, text), embed(model, text));
  }

  // A save replaces the file whole: a load already reading the old model reads all of it.
  const std::string first = file.read();
  std::ifstream reading(file.path, std::ios::binary);
  TFIDFEmbedding unfitted(3);
  unfitted.save(file.path.string());
  EXPECT_EQ(file.read(), R"({"vocab": {}, "idf": {}})");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reading), std::istreambuf_iterator<char>()),
            first);
  EXPECT_THROW(model.save((file.path / "missing" / "x.json").string()), OSError);
}

TEST(TfidfEmbedding, RefusesHostileFilesAndKeepsItsModel) {
  struct Case {
    const char* name;
    std::string bytes;
    bool value_error;  // else TypeError or KeyError, named below
  };
  const std::vector<Case> cases{
      {"not JSON", "{\"vocab\": ", true},
      {"bytes that are not UTF-8", "{\"vocab\": {\"\xff\": 0}, \"idf\": {}}", true},
      {"position out of range", R"({"vocab": {"x": 4}, "idf": {}})", true},
      {"negative position", R"({"vocab": {"x": -1}, "idf": {}})", true},
      {"huge position", R"({"vocab": {"x": 18446744073709551615}, "idf": {}})", true},
      {"repeated position", R"({"vocab": {"x": 1, "y": 1}, "idf": {}})", true},
      {"infinite idf", R"({"vocab": {"x": 1}, "idf": {"x": Infinity}})", true},
      {"NaN idf", R"({"vocab": {}, "idf": {"x": NaN}})", true},
  };
  const std::vector<std::pair<const char*, std::string>> kind_errors{
      {"an array", "[]"},
      {"vocab not a map", R"({"vocab": [], "idf": {}})"},
      {"fractional position", R"({"vocab": {"x": 1.0}, "idf": {}})"},
      {"text idf", R"({"vocab": {}, "idf": {"x": "1"}})"},
      {"missing vocab", R"({"idf": {}})"},
      {"missing idf", R"({"vocab": {"x": 0}})"},
  };
  TFIDFEmbedding model = fitted_fruit();
  const Vector before = embed(model, "apple banana");
  const ScratchFile file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file.write(c.bytes);
    EXPECT_THROW(model.load(file.path.string()), ValueError);
  }
  for (const auto& [name, bytes] : kind_errors) {
    SCOPED_TRACE(name);
    file.write(bytes);
    try {
      model.load(file.path.string());
      ADD_FAILURE() << "loaded";
    } catch (const TypeError&) {
    } catch (const KeyError&) {
    }
  }
  EXPECT_THROW(model.load((file.path / "missing").string()), OSError);
  const test_support::HostilePaths paths(".json");
  for (const test_support::HostilePath& hostile : paths.all()) {
    // A FIFO's open waits for a writer and a device reads as empty text.
    if (hostile.kind == test_support::HostileKind::FIFO ||
        hostile.kind == test_support::HostileKind::DEVICE) {
      continue;
    }
    SCOPED_TRACE(hostile.label);
    try {
      model.load(hostile.path.string());
      ADD_FAILURE() << "loaded";
    } catch (const OSError& error) {
      EXPECT_TRUE(std::string(error.what())
                      .starts_with("cannot read TF-IDF model file " + hostile.path.string()))
          << error.what();
    }
  }
  EXPECT_EQ(embed(model, "apple banana"), before);
  EXPECT_EQ(model.vocab().size(), 3u);

  TFIDFEmbedding fresh(4);
  file.write(R"({"idf": {}})");
  EXPECT_THROW(fresh.load(file.path.string()), KeyError);
  EXPECT_FALSE(fresh.is_fitted());
  // A word the idf map lacks weighs 1.0.
  file.write(R"({"vocab": {"x1": 3}, "idf": {}})");
  fresh.load(file.path.string());
  EXPECT_EQ(embed(fresh, "x1 zz"), (Vector{0, 0, 0, 1.0}));
}

class FixedEmbedder : public EmbeddingProvider {
 public:
  async::Task<Vector> embed(std::string) override { co_return Vector{1.0}; }
  async::Task<std::vector<Vector>> batch(std::vector<std::string> texts) override {
    co_return std::vector<Vector>(texts.size(), Vector{1.0});
  }
  std::int64_t dimensions() const override { return 1; }
};

TEST(EmbeddingProvider, NeedsNoFitByDefault) {
  const FixedEmbedder embedder;
  EXPECT_FALSE(embedder.needs_corpus_fit());
  EXPECT_TRUE(embedder.is_fitted());
}

}  // namespace
}  // namespace korvel::embedding
