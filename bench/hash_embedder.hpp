// A deterministic 384-dimension embedder for the knowledge benchmarks: each word adds to a few
// hashed dimensions, so texts that share words lie close.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"

namespace korvel::bench {

class HashEmbedder : public embedding::EmbeddingProvider {
 public:
  async::Task<std::vector<double>> embed(std::string text) override { co_return vector_of(text); }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    std::vector<std::vector<double>> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(vector_of(text));
    co_return out;
  }
  std::int64_t dimensions() const override { return 384; }

  static std::vector<double> vector_of(const std::string& text) {
    std::vector<double> vector(384, 0.0);
    std::size_t hash = 1469598103934665603ull;
    for (char c : text) {
      if (c == ' ') {
        vector[hash % 384] += 1.0;
        vector[(hash >> 17) % 384] += 0.5;
        hash = 1469598103934665603ull;
      } else {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      }
    }
    vector[hash % 384] += 1.0;
    return vector;
  }
};

}  // namespace korvel::bench
