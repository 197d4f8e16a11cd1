#include "korvel/runtime/knowledge/cross_encoder.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/to_thread.hpp"
#include "korvel/foundation/model_loading.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

namespace local_models = infrastructure::local_models;
using contracts::RetrievalCandidate;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using WordSet = std::unordered_set<std::string>;

WordSet words_of(std::string_view text) {
  std::vector<std::string> words = host::unicode::split(host::unicode::lower(text));
  return {std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())};
}

double share_found(const WordSet& query_words, std::string_view content) {
  if (query_words.empty()) return 0.0;
  const WordSet content_words = words_of(content);
  const auto found =
      std::count_if(query_words.begin(), query_words.end(),
                    [&](const std::string& word) { return content_words.contains(word); });
  return static_cast<double>(found) / static_cast<double>(query_words.size());
}

}  // namespace

CrossEncoderReranker::CrossEncoderReranker(std::string model_name,
                                           local_models::LocalModelSettings settings)
    : model_name_(std::move(model_name)), settings_(std::move(settings)) {}

CrossEncoderReranker::CrossEncoderReranker(std::shared_ptr<local_models::PairScorer> model)
    : model_name_(DEFAULT_CROSS_ENCODER_MODEL),
      model_(host::not_null(std::move(model), "model")),
      settled_(true) {}

double CrossEncoderReranker::keyword_score(std::string_view query, std::string_view content) {
  return share_found(words_of(query), content);
}

async::Task<std::shared_ptr<local_models::PairScorer>> CrossEncoderReranker::scorer() {
  if (settled_) co_return model_;
  const async::LockGuard held = co_await loading_.scoped();
  if (settled_) co_return model_;
  // Opening the runtime and reading the model both block: neither runs on the loop.
  model_ = co_await async::to_thread([name = model_name_, settings = settings_] {
    std::shared_ptr<local_models::PairScorer> loaded;
    if (local_models::runtime_available()) {
      loaded = foundation::load_optional_model(
          [&](const foundation::ModelLoadOptions& load) {
            return local_models::load_pair_scorer(name, settings, load.device);
          },
          "knowledge cross-encoder " + host::repr_string(name));
    }
    return loaded;
  });
  settled_ = true;
  co_return model_;
}

async::Task<std::vector<RetrievalCandidate>> CrossEncoderReranker::rerank(
    std::string query, std::vector<RetrievalCandidate> candidates, std::int64_t top_k) {
  internal::check_count(top_k, "top_k");
  if (candidates.empty()) co_return candidates;
  std::vector<double> scores;
  if (const auto model = co_await scorer()) {
    Pairs pairs;
    pairs.reserve(candidates.size());
    for (const RetrievalCandidate& candidate : candidates) {
      pairs.emplace_back(query, candidate.chunk.content);
    }
    scores = co_await async::to_thread(
        [model, pairs = std::move(pairs)] { return model->score(pairs); });
    // Pairing scores with candidates by position would misplace every one of them.
    if (scores.size() != candidates.size()) {
      throw RuntimeError(
          fmt::format("the cross-encoder returned {} scores for {} query-passage pairs",
                      scores.size(), candidates.size()));
    }
  } else {
    const WordSet query_words = words_of(query);
    scores.reserve(candidates.size());
    for (const RetrievalCandidate& candidate : candidates) {
      scores.push_back(share_found(query_words, candidate.chunk.content));
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    candidates[i].score = scores[i];
    candidates[i].chunk.score = scores[i];
  }
  internal::sort_by_score(candidates);
  internal::keep_first(candidates, top_k);
  co_return candidates;
}

}  // namespace korvel::runtime::knowledge
