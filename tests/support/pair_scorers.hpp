// Stand-ins for the local model runtime in the rerankers' tests: a pair scorer answering fixed
// scores, and a runtime probe that counts how often it is asked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvel/infrastructure/local_models/text_encoder.hpp"

namespace korvel::test_support {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Answers fixed scores and remembers what it was asked, for answers a real model never gives.
class FixedPairScorer : public infrastructure::local_models::PairScorer {
 public:
  explicit FixedPairScorer(std::vector<double> scores) : scores_(std::move(scores)) {}
  std::vector<double> score(const Pairs& pairs) const override {
    calls_.push_back(pairs);
    return scores_;
  }
  std::vector<Pairs>& calls() const { return calls_; }

 private:
  std::vector<double> scores_;
  mutable std::vector<Pairs> calls_;
};

// Counts how often the runtime is asked for, answering `available`, while it lives.
class RuntimeProbe {
 public:
  explicit RuntimeProbe(bool available) {
    infrastructure::local_models::set_runtime_probe([this, available] {
      ++asked;
      return available;
    });
  }
  ~RuntimeProbe() { infrastructure::local_models::set_runtime_probe({}); }
  RuntimeProbe(const RuntimeProbe&) = delete;
  RuntimeProbe& operator=(const RuntimeProbe&) = delete;
  int asked = 0;
};

}  // namespace korvel::test_support
