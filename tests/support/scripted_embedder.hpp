// An embedder whose answers the test chooses: one fixed vector for every text, a vector per text
// from a function, or a whole scripted `batch` answer (which may raise). It records the texts of
// every `embed` and every `batch` call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/embedding/base.hpp"

namespace korvel::test_support {

class ScriptedEmbedder : public embedding::EmbeddingProvider {
 public:
  explicit ScriptedEmbedder(std::vector<double> vector = {0.6, 0.8}) : vector(std::move(vector)) {}

  async::Task<std::vector<double>> embed(std::string text) override {
    ++calls;
    texts.push_back(text);
    if (delay_ms > 0) co_await async::sleep(delay_ms);
    co_return vector_for ? vector_for(text) : vector;
  }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    batches.push_back(texts);
    if (batch_answer) co_return batch_answer(texts);
    std::vector<std::vector<double>> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) out.push_back(vector_for ? vector_for(text) : vector);
    co_return out;
  }
  std::int64_t dimensions() const override { return static_cast<std::int64_t>(vector.size()); }
  bool needs_corpus_fit() const override { return needs_fit; }
  bool is_fitted() const override { return fitted; }

  std::vector<double> vector;
  std::function<std::vector<double>(const std::string&)> vector_for{};
  std::function<std::vector<std::vector<double>>(const std::vector<std::string>&)> batch_answer{};
  double delay_ms = 0.0;
  bool needs_fit = false;
  bool fitted = true;
  int calls = 0;                                  // embed calls
  std::vector<std::string> texts;                 // embed texts
  std::vector<std::vector<std::string>> batches;  // batch texts, per call
};

}  // namespace korvel::test_support
