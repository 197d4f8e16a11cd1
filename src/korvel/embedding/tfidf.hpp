// A TF-IDF embedder: needs no outside service, model or network.
//
// A text's vector holds the TF-IDF weights of its words over a vocabulary fitted on a corpus (the
// `dimensions` most document-frequent words), scaled to unit length. Words are the
// whitespace-separated pieces longer than one character, fully lower-cased; punctuation stays
// part of its word. `embed` and `batch` fit on their own input when nothing was fitted or loaded
// before (input without any word does not count as a fit), and never suspend. The model can be
// written to a small JSON file and read back.
//
//   TFIDFEmbedding tfidf(4);
//   co_await tfidf.fit({"apple banana", "apple cherry"});
//   std::vector<double> v = co_await tfidf.embed("apple banana");   // ~{0.511, 0.860, 0, 0}
//   tfidf.save("model.json");                                        // blocking file work
//   TFIDFEmbedding other(4);
//   other.load("model.json");                                        // the same vectors
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/embedding/base.hpp"
#include "korvel/embedding/internal/word_index.hpp"

namespace korvel::embedding {

class TFIDFEmbedding : public EmbeddingProvider {
 public:
  explicit TFIDFEmbedding(std::int64_t dimensions = 128) : dimensions_(dimensions) {}

  async::Task<std::vector<double>> embed(std::string text) override;
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override;
  std::int64_t dimensions() const override { return dimensions_; }
  bool needs_corpus_fit() const override { return true; }
  bool is_fitted() const override { return fitted_; }

  // Fits vocabulary and idf on `corpus`, replacing any earlier fit or load. An empty corpus
  // fits an empty vocabulary (every vector all zeros until the next fit or load).
  async::Task<void> fit(std::vector<std::string> corpus);

  // Writes the model file: {"vocab": {word: position, ...}, "idf": {word: weight, ...}} on one
  // line, ASCII only, as host::replace_file writes a file (a regular file is replaced whole, its
  // owner kept; a FIFO or a device is written into). Raises OSError when it cannot be written.
  void save(const std::string& path) const;
  // Reads a model file written by `save`. The whole file is checked before anything changes:
  // OSError for a file that cannot be read, ValueError for text that is not JSON, TypeError for
  // a value of the wrong kind, KeyError for a missing "vocab" or "idf", ValueError for a position
  // outside [0, dimensions), a repeated position, or an idf that is not a finite number. A failed
  // load leaves the model as it was.
  void load(const std::string& path);

  // The vocabulary in model order (after a fit: by position) and the idf of every word counted.
  const std::vector<std::pair<std::string, std::int64_t>>& vocab() const noexcept { return vocab_; }
  const std::vector<std::pair<std::string, double>>& idf() const noexcept { return idf_; }

  // The words of `text` as the model counts them.
  static std::vector<std::string> tokenize(std::string_view text);

 private:
  void fit_now(const std::vector<std::string>& corpus);
  void install(std::vector<std::pair<std::string, std::int64_t>> vocab,
               std::vector<std::pair<std::string, double>> idf);
  std::vector<double> vector_of(std::string_view text) const;

  std::int64_t dimensions_;
  std::vector<std::pair<std::string, std::int64_t>> vocab_;
  std::vector<std::pair<std::string, double>> idf_;
  bool fitted_ = false;
  // Derived from the two above: where each vocabulary word goes, and its idf by position.
  internal::WordIndex position_of_;
  std::vector<double> idf_at_;
};

}  // namespace korvel::embedding
