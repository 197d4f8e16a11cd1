#include "korvel/runtime/prompt/optimizers/builtin/token.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "korvel/host/unicode.hpp"
#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {
namespace {

// The first `count` characters of `text` (all of it when it is shorter). Each character starts
// with a byte that is not a continuation byte (10xxxxxx), so the cut is found by counting those.
std::string_view prefix(std::string_view text, std::size_t count) {
  if (count >= text.size()) return text;  // no more characters than bytes
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) {
      return text.substr(0, at);
    }
  }
  return text;
}

struct Located {
  std::size_t start = 0;   // bytes
  std::size_t size = 0;    // bytes
  std::size_t length = 0;  // characters
  std::string component{};
};

// Where each preserved section stands in `text`, in text order; sections not found are left out.
// The last occurrence that overlaps no other counts: a short question may also appear in earlier
// context, but the user's own input comes after it.
std::vector<Located> locate(std::string_view text, const std::vector<PreservedSection>& sections) {
  std::vector<Located> found;
  for (const auto& section : sections) {
    std::string_view needle = section.text;
    if (needle.empty()) continue;
    std::size_t from = text.rfind(needle);
    while (from != std::string_view::npos) {
      bool overlaps = std::any_of(found.begin(), found.end(), [&](const Located& other) {
        return from < other.start + other.size && other.start < from + needle.size();
      });
      if (!overlaps) break;
      from = from == 0 ? std::string_view::npos : text.rfind(needle, from - 1);
    }
    if (from != std::string_view::npos) {
      found.push_back({from, needle.size(), host::unicode::length(needle), section.component});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Located& a, const Located& b) { return a.start < b.start; });
  return found;
}

constexpr std::string_view kBreak = "\n\n";

// A stretch of text between kept sections: the blank lines that open and close it (they keep
// sections apart) and what lies between them.
struct Stretch {
  std::string_view text;
  std::size_t lead = 0;    // characters (and bytes) of the opening blank line
  std::size_t trail = 0;   // of the closing one
  std::size_t length = 0;  // characters of the whole stretch

  explicit Stretch(std::string_view stretch)
      : text(stretch), length(host::unicode::length(stretch)) {
    lead = text.starts_with(kBreak) ? kBreak.size() : 0;
    trail = text.size() >= lead + kBreak.size() && text.ends_with(kBreak) ? kBreak.size() : 0;
  }
  std::size_t inner() const { return length - lead - trail; }
  // The opening blank line, the first `keep` inner characters, the closing blank line.
  void append_shortened(std::string& out, std::size_t keep) const {
    out += text.substr(0, lead);
    out += prefix(text.substr(lead, text.size() - lead - trail), keep);
    out += text.substr(text.size() - trail);
  }
};

// The preserved sections alone, at most `budget` characters, for when they do not fit whole: the
// user's question (the "user_prompt" section, else the last) keeps as much of itself as the budget
// holds, and the other sections share what is left alike, each cut from its end; the sections
// that keep anything are joined by `separator` in text order.
std::string cut_sections(std::string_view text, const std::vector<Located>& located,
                         std::size_t budget, std::string_view separator) {
  std::size_t question = located.size() - 1;
  for (std::size_t i = 0; i < located.size(); ++i) {
    if (located[i].component == "user_prompt") question = i;
  }
  const std::size_t question_keep = std::min(located[question].length, budget);
  const std::size_t separator_length = host::unicode::length(separator);
  const std::size_t others = located.size() - 1;
  std::size_t others_length = 0;
  for (std::size_t i = 0; i < located.size(); ++i) {
    if (i != question) others_length += located[i].length;
  }
  const std::size_t left = budget - question_keep;
  const std::size_t room = left > separator_length * others ? left - separator_length * others : 0;
  std::string out;
  for (std::size_t i = 0; i < located.size(); ++i) {
    const Located& piece = located[i];
    const std::size_t keep =
        i == question ? question_keep : std::min(piece.length, piece.length * room / others_length);
    if (keep == 0) continue;
    if (!out.empty()) out += separator;
    out += prefix(text.substr(piece.start, piece.size), keep);
  }
  return out;
}

// `text` cut to at most `budget` characters, keeping `located` whole when they fit; the rest of
// the text is shortened from the end of each stretch by one share.
std::string cut_around(std::string_view text, const std::vector<Located>& located,
                       std::size_t budget, std::string_view separator) {
  std::vector<Stretch> stretches;
  std::size_t at = 0;
  for (const auto& piece : located) {
    stretches.emplace_back(text.substr(at, piece.start - at));
    at = piece.start + piece.size;
  }
  stretches.emplace_back(text.substr(at));

  std::size_t preserved = 0;
  for (const auto& piece : located) preserved += piece.length;
  std::string out;
  out.reserve(text.size());
  if (preserved > budget) return cut_sections(text, located, budget, separator);
  std::size_t frames = 0;
  std::size_t inner = 0;
  std::size_t rest = 0;
  for (const auto& stretch : stretches) {
    frames += stretch.lead + stretch.trail;
    inner += stretch.inner();
    rest += stretch.length;
  }
  std::size_t room = budget - preserved;
  bool with_frames = frames <= room;
  std::size_t share_budget = with_frames ? room - frames : room;
  std::size_t share_total = with_frames ? inner : rest;
  auto share = [&](std::size_t length) {
    return share_total == 0 ? 0 : length * share_budget / share_total;
  };
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& stretch = stretches[i];
    if (with_frames) {
      stretch.append_shortened(out, share(stretch.inner()));
    } else {
      out += prefix(stretch.text, share(stretch.length));
    }
    if (i < located.size()) out += text.substr(located[i].start, located[i].size);
  }
  return out;
}

}  // namespace

OptimizationResult TokenOptimizer::optimize(const std::string& prompt,
                                            const PromptContext& /*context*/,
                                            OptimizationConstraints& constraints) const {
  std::int64_t token_count = estimate_token_count(prompt);
  std::int64_t budget = constraints.max_tokens;
  if (token_count <= budget) {
    return OptimizationResult{
        .prompt = prompt, .token_before = token_count, .token_after = token_count};
  }
  // Divide first, then multiply, in double precision: the cut lands where that product does.
  double ratio = static_cast<double>(budget) / static_cast<double>(token_count);
  double product = static_cast<double>(host::unicode::length(prompt)) * ratio;
  std::size_t cut = product > 0 ? static_cast<std::size_t>(product) : 0;
  std::vector<Located> located = locate(prompt, constraints.preserved_sections);
  std::vector<std::string> preserved;
  std::string kept;
  if (located.empty()) {
    kept = prefix(prompt, cut);
  } else {
    kept = cut_around(prompt, located, cut, constraints.section_separator);
    std::size_t whole = 0;
    for (const auto& piece : located) whole += piece.length;
    if (whole <= cut) {
      for (const auto& piece : located) preserved.push_back(piece.component);
    }
  }
  return OptimizationResult{.prompt = std::move(kept),
                            .token_before = token_count,
                            .token_after = budget,
                            .tokens_saved = token_count - budget,
                            .optimizations_applied = {"token_truncation"},
                            .components_trimmed = {"truncated"},
                            .components_preserved = std::move(preserved),
                            .estimated_quality_impact = QualityImpact::MODERATE};
}

}  // namespace korvel::runtime::prompt
