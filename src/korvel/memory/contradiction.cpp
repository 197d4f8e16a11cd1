#include "korvel/memory/contradiction.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "korvel/host/internal/words.hpp"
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

// Calls `emit(word)` for each word of `unicode::lower(text)`, in order. ASCII text without
// capitals, the usual case, is split as it stands.
template <class Emit>
void for_each_lower_word(std::string_view text, Emit&& emit) {
  // One branch-free pass the compiler vectorises: any byte above 0x7f, any capital.
  unsigned char high = 0;
  bool capital = false;
  for (const char c : text) {
    high |= static_cast<unsigned char>(c);
    capital |= static_cast<unsigned char>(c - 'A') < 26;
  }
  if (high < 0x80 && !capital) {
    host::internal::for_each_word(text, emit);
  } else {
    host::internal::for_each_word(host::unicode::lower(text), emit);
  }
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
    : content_(content), embedding_(embedding) {
  std::shared_ptr<const Vocabulary> vocabulary;
  {
    const std::lock_guard lock(settings().mutex);
    vocabulary = settings().vocabulary;
    scorer_ = settings().scorer;
  }
  // Room for words of five characters and a blank: an estimate, so that a short text does not
  // clear a table sized for its worst case.
  words_.reserve(content.size() / 6 + vocabulary->size(), content.size());
  for_each_lower_word(content, [&](std::string_view word) { words_.intern(word); });
  own_words_ = static_cast<TokenInterner::Id>(words_.size());
  for (const std::string& word : *vocabulary) {
    const TokenInterner::Id id = words_.intern(word);
    negation_.resize(words_.size(), 0);
    negation_[id] = 1;
    negated_ = negated_ || id < own_words_;
  }
}

std::vector<std::string> ContradictionProbe::shared_words(const std::vector<char>& held) const {
  std::vector<std::string_view> views;
  for (TokenInterner::Id id = 0; id < own_words_; ++id) {
    if (held[id]) views.push_back(words_.text(id));
  }
  std::sort(views.begin(), views.end());
  return {views.begin(), views.end()};
}

std::optional<ContradictionSignal> ContradictionProbe::against(std::string_view other,
                                                               Embedding other_embedding) const {
  // Each of the other content's words is looked up once: which of this content's words it holds,
  // whether it has a word of its own, and whether one is a negation.
  std::vector<char> held(own_words_, 0);
  std::size_t shared = 0;
  bool has_own_word = false;
  bool other_negated = false;
  for_each_lower_word(other, [&](std::string_view word) {
    const TokenInterner::Id id = words_.find(word);
    if (id < own_words_) {
      shared += held[id] == 0 ? 1 : 0;
      held[id] = 1;
    } else {
      has_own_word = true;
    }
    other_negated = other_negated || (id < negation_.size() && negation_[id] != 0);
  });
  const bool neg_xor = negated_ != other_negated;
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
                                   "embedding similarity + negation", "embedding",
                                   shared_words(held), true};
      }
      // Only this branch compares whole texts, so only it folds them.
      const bool same_text = host::unicode::lower(host::unicode::strip(content_)) ==
                             host::unicode::lower(host::unicode::strip(other));
      if (!same_text && shared < own_words_ && has_own_word) {
        return ContradictionSignal{
            internal::round_digits(std::min(0.5, cos * 0.5), 3),
            "similar topic \u2014 possible restatement, not a verified contradiction",
            "embedding_topical", shared_words(held), false};
      }
    }
  }
  if (neg_xor && shared > 2) {
    return ContradictionSignal{0.7, "negation detected", "lexical", shared_words(held), true};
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
