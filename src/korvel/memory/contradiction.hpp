// Whether two memory contents contradict each other, without any built-in language knowledge.
//
// The host teaches a negation vocabulary and may install an inference hook; both are process-wide
// and replaced atomically. With embeddings of cosine >= SEM_SIM_THRESHOLD, a negation on exactly
// one side is an opposition and distinct wording on the same topic an advisory signal; without
// them, a negation on one side and more than two shared words is a lexical opposition.
//
//   set_negation_vocabulary({"not", "never"});
//   auto signal = contradiction_signal("the cache is not stale", "the cache is stale");
//   if (signal && signal->opposition) mark_disputed();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/memory/text.hpp"

namespace korvel::memory {

inline constexpr double SEM_SIM_THRESHOLD = 0.75;

struct ContradictionSignal {
  double confidence = 0.0;
  std::string reason{};
  std::string method{};  // "embedding", "embedding_topical", "lexical", or a hook's
  std::vector<std::string> shared_words{};  // distinct lower-cased words of both, ascending
  bool opposition = false;                  // false: same topic only, never acted on destructively

  bool operator==(const ContradictionSignal&) const = default;
};

using Embedding = std::optional<std::span<const double>>;

// Asked first when both embeddings are given; a signal wins, nullopt leaves the built-in tests.
using NLIScorer = std::function<std::optional<ContradictionSignal>(
    std::string_view content_a, std::string_view content_b, std::span<const double> embedding_a,
    std::span<const double> embedding_b)>;

// Replaces the vocabulary with the lower-cased words; an empty list empties it. A non-empty
// vocabulary re-arms the inert warning.
void set_negation_vocabulary(const std::vector<std::string>& words);
std::set<std::string> negation_vocabulary();
// An empty function removes the hook.
void set_nli_scorer(NLIScorer scorer);
NLIScorer nli_scorer();
// Warns once (through "korvel.memory.contradiction") while the vocabulary is empty.
void report_if_inert();

// One content prepared once to be tested against many others (a record against its tenant's
// records): the same answers as `contradiction_signal`, with the content's words read once and the
// settings as they were when the probe was made. `content` and `embedding` must outlive it.
class ContradictionProbe {
 public:
  explicit ContradictionProbe(std::string_view content, Embedding embedding = std::nullopt);
  // `contradiction_signal(content, other, embedding, other_embedding)`.
  std::optional<ContradictionSignal> against(std::string_view other,
                                             Embedding other_embedding = std::nullopt) const;

 private:
  // The shared words in ascending order, from which of this content's words `other` holds.
  std::vector<std::string> shared_words(const std::vector<char>& held) const;

  std::string_view content_;
  Embedding embedding_;
  std::shared_ptr<const NLIScorer> scorer_;
  // This content's distinct words take the numbers below `own_words_`; the negation words not
  // among them follow, so one look-up tells both whether a word is shared and whether it negates.
  TokenInterner words_;
  TokenInterner::Id own_words_ = 0;
  std::vector<char> negation_;  // by number
  bool negated_ = false;
};

// Errors of the hook pass through.
std::optional<ContradictionSignal> contradiction_signal(std::string_view content_a,
                                                        std::string_view content_b,
                                                        Embedding embedding_a = std::nullopt,
                                                        Embedding embedding_b = std::nullopt);

}  // namespace korvel::memory
