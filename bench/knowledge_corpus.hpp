// The synthetic knowledge corpus the knowledge benchmarks share: chunk texts of ASCII words drawn
// Zipf-like from a 20,000-word vocabulary, and deterministic vectors.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace korvel::bench {

// The vocabulary, most frequently drawn first.
inline std::vector<std::string> corpus_vocabulary() {
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 20000; ++i) {
    std::string word;
    for (int n = i + 1; n > 0; n /= 23) word.push_back(static_cast<char>('a' + n % 23));
    vocabulary.push_back(word + (i % 3 == 0 ? "ing" : "s"));
  }
  return vocabulary;
}

// `count` chunks of `words` words, a full stop after every twelfth.
inline std::vector<std::string> chunk_texts(int count, int words = 60) {
  std::mt19937 random(42);
  const std::vector<std::string> vocabulary = corpus_vocabulary();
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    std::string text;
    for (int w = 0; w < words; ++w) {
      const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
      text += vocabulary[static_cast<std::size_t>(u * u * u * 19999)];
      text += w % 12 == 11 ? ". " : " ";
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// The vector of row `i` (the memory benchmarks' search vectors, so figures compare).
inline std::vector<double> vector_of(int i, int dims) {
  std::vector<double> v(static_cast<std::size_t>(dims));
  for (int d = 0; d < dims; ++d) v[static_cast<std::size_t>(d)] = ((i * 31 + d * 17) % 97) / 97.0;
  return v;
}

}  // namespace korvel::bench
