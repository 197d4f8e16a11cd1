#include "korvel/memory/contradiction.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/internal/rounding.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory {

namespace {

using Vocabulary = std::set<std::string>;

// One snapshot of the settings; readers copy the pointers under the mutex and use them unlocked.
struct Settings {
  std::mutex mutex;
  std::shared_ptr<const Vocabulary> vocabulary = std::make_shared<const Vocabulary>();
  std::shared_ptr<const NLIScorer> scorer;
  bool inert_reported = false;
};

Settings& settings() {
  static Settings instance;
  return instance;
}

std::shared_ptr<const Vocabulary> current_vocabulary() {
  const std::lock_guard lock(settings().mutex);
  return settings().vocabulary;
}

// The distinct lower-cased words of `content`, ascending, so that another content's words are
// found by binary search.
std::vector<std::string> tokens_of(std::string_view content) {
  std::vector<std::string> words = host::unicode::split(host::unicode::lower(content));
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

bool has_negation(const std::vector<std::string>& tokens, const Vocabulary& vocabulary) {
  return std::any_of(vocabulary.begin(), vocabulary.end(), [&](const std::string& word) {
    return std::binary_search(tokens.begin(), tokens.end(), word);
  });
}

}  // namespace

void set_negation_vocabulary(const std::vector<std::string>& words) {
  auto vocabulary = std::make_shared<Vocabulary>();
  for (const std::string& word : words) vocabulary->insert(host::unicode::lower(word));
  const bool taught = !vocabulary->empty();
  const std::lock_guard lock(settings().mutex);
  settings().vocabulary = std::move(vocabulary);
  if (taught) settings().inert_reported = false;
}

std::set<std::string> negation_vocabulary() { return *current_vocabulary(); }

void set_nli_scorer(NLIScorer scorer) {
  auto installed = scorer ? std::make_shared<const NLIScorer>(std::move(scorer)) : nullptr;
  const std::lock_guard lock(settings().mutex);
  settings().scorer = std::move(installed);
}

NLIScorer nli_scorer() {
  const std::lock_guard lock(settings().mutex);
  return settings().scorer ? *settings().scorer : NLIScorer();
}

void report_if_inert() {
  {
    const std::lock_guard lock(settings().mutex);
    if (!settings().vocabulary->empty() || settings().inert_reported) return;
    settings().inert_reported = true;
  }
  logging::get_named_logger("korvel.memory.contradiction")
      ->warning(
          "contradiction detection is enabled but no negation vocabulary has been taught, so the "
          "lexical arm cannot fire and only same-topic (advisory, non-destructive) signals are "
          "possible. The engine ships no word list for any language \u2014 teach one for yours "
          "with set_negation_vocabulary([...]). Reported once per process.");
}

ContradictionProbe::ContradictionProbe(std::string_view content, Embedding embedding)
    : content_(content), embedding_(embedding), tokens_(tokens_of(content)) {
  {
    const std::lock_guard lock(settings().mutex);
    vocabulary_ = settings().vocabulary;
    scorer_ = settings().scorer;
  }
  negated_ = has_negation(tokens_, *vocabulary_);
}

std::optional<ContradictionSignal> ContradictionProbe::against(std::string_view other,
                                                               Embedding other_embedding) const {
  // The other content's words are only looked up among this one's sorted words: which of these
  // it holds, whether it has a word of its own, and whether one is a negation.
  std::vector<char> held(tokens_.size(), 0);
  bool has_own_word = false;
  bool other_negated = false;
  for (const std::string& word : host::unicode::split(host::unicode::lower(other))) {
    const auto found = std::lower_bound(tokens_.begin(), tokens_.end(), word);
    if (found != tokens_.end() && *found == word) {
      held[static_cast<std::size_t>(found - tokens_.begin())] = 1;
    } else {
      has_own_word = true;
    }
    other_negated = other_negated || vocabulary_->contains(word);
  }
  const bool neg_xor = negated_ != other_negated;
  std::vector<std::string> shared;
  shared.reserve(static_cast<std::size_t>(std::count(held.begin(), held.end(), 1)));
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (held[i]) shared.push_back(tokens_[i]);
  }
  if (embedding_ && other_embedding) {
    if (scorer_) {
      if (auto verdict = (*scorer_)(content_, other, *embedding_, *other_embedding)) {
        return verdict;
      }
    }
    const double cos = cosine_similarity(*embedding_, *other_embedding);
    if (cos >= SEM_SIM_THRESHOLD) {
      if (neg_xor) {
        return ContradictionSignal{std::min(0.95, std::max(0.7, cos)),
                                   "embedding similarity + negation", "embedding", shared, true};
      }
      // Only this branch compares whole texts, so only it folds them.
      const bool same_text = host::unicode::lower(host::unicode::strip(content_)) ==
                             host::unicode::lower(host::unicode::strip(other));
      if (!same_text && shared.size() < tokens_.size() && has_own_word) {
        return ContradictionSignal{
            internal::round_digits(std::min(0.5, cos * 0.5), 3),
            "similar topic \u2014 possible restatement, not a verified contradiction",
            "embedding_topical", shared, false};
      }
    }
  }
  if (neg_xor && shared.size() > 2) {
    return ContradictionSignal{0.7, "negation detected", "lexical", shared, true};
  }
  return std::nullopt;
}

std::optional<ContradictionSignal> contradiction_signal(std::string_view content_a,
                                                        std::string_view content_b,
                                                        Embedding embedding_a,
                                                        Embedding embedding_b) {
  return ContradictionProbe(content_a, embedding_a).against(content_b, embedding_b);
}

}  // namespace korvel::memory
