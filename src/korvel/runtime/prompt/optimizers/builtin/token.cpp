#include "korvel/runtime/prompt/optimizers/builtin/token.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "korvel/host/unicode.hpp"
#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {
namespace {

struct Located {
  std::size_t start = 0;
  std::size_t length = 0;
  std::string component{};
};

// Where each preserved section stands in `text`, in text order; sections not found are left out.
// The last occurrence that overlaps no other counts: a short question may also appear in earlier
// context, but the user's own input comes after it.
std::vector<Located> locate(const std::u32string& text,
                            const std::vector<PreservedSection>& sections) {
  std::vector<Located> found;
  for (const auto& section : sections) {
    std::u32string needle = host::unicode::to_code_points(section.text);
    if (needle.empty()) continue;
    std::size_t from = text.rfind(needle);
    while (from != std::u32string::npos) {
      bool overlaps = std::any_of(found.begin(), found.end(), [&](const Located& other) {
        return from < other.start + other.length && other.start < from + needle.size();
      });
      if (!overlaps) break;
      from = from == 0 ? std::u32string::npos : text.rfind(needle, from - 1);
    }
    if (from != std::u32string::npos) found.push_back({from, needle.size(), section.component});
  }
  std::sort(found.begin(), found.end(),
            [](const Located& a, const Located& b) { return a.start < b.start; });
  return found;
}

constexpr std::u32string_view kBreak = U"\n\n";

// A stretch of text between kept sections: the blank lines that open and close it (they keep
// sections apart) and what lies between them.
struct Stretch {
  std::u32string_view text;
  std::size_t lead = 0;
  std::size_t trail = 0;

  explicit Stretch(std::u32string_view stretch) : text(stretch) {
    lead = text.starts_with(kBreak) ? kBreak.size() : 0;
    trail = text.size() >= lead + kBreak.size() && text.ends_with(kBreak) ? kBreak.size() : 0;
  }
  std::size_t inner() const { return text.size() - lead - trail; }
  // The opening blank line, the first `keep` inner characters, the closing blank line.
  std::u32string shortened(std::size_t keep) const {
    std::u32string out(text.substr(0, lead));
    out += text.substr(lead, std::min(keep, inner()));
    out += text.substr(text.size() - trail);
    return out;
  }
};

// `text` cut to at most `budget` characters, keeping `located` whole when they fit; the rest of
// the text is shortened from the end of each stretch by one share.
std::u32string cut_around(const std::u32string& text, const std::vector<Located>& located,
                          std::size_t budget) {
  std::vector<Stretch> stretches;
  std::size_t at = 0;
  for (const auto& piece : located) {
    stretches.emplace_back(std::u32string_view(text).substr(at, piece.start - at));
    at = piece.start + piece.length;
  }
  stretches.emplace_back(std::u32string_view(text).substr(at));

  std::size_t preserved = 0;
  for (const auto& piece : located) preserved += piece.length;
  std::u32string out;
  if (preserved > budget) {
    // The kept sections alone are too long: only they remain, each shortened alike.
    for (const auto& piece : located) {
      out += std::u32string_view(text).substr(piece.start, piece.length * budget / preserved);
    }
    return out;
  }
  std::size_t frames = 0;
  std::size_t inner = 0;
  for (const auto& stretch : stretches) {
    frames += stretch.lead + stretch.trail;
    inner += stretch.inner();
  }
  std::size_t room = budget - preserved;
  bool with_frames = frames <= room;
  std::size_t share_budget = with_frames ? room - frames : room;
  std::size_t share_total = with_frames ? inner : text.size() - preserved;
  auto share = [&](std::size_t length) {
    return share_total == 0 ? 0 : length * share_budget / share_total;
  };
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& stretch = stretches[i];
    out += with_frames ? stretch.shortened(share(stretch.inner()))
                       : std::u32string(stretch.text.substr(0, share(stretch.text.size())));
    if (i < located.size()) {
      out += std::u32string_view(text).substr(located[i].start, located[i].length);
    }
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
  std::u32string text = host::unicode::to_code_points(prompt);
  // Divide first, then multiply, in double precision: the cut lands where that product does.
  double ratio = static_cast<double>(budget) / static_cast<double>(token_count);
  double product = static_cast<double>(text.size()) * ratio;
  std::size_t cut = product > 0 ? static_cast<std::size_t>(product) : 0;
  std::vector<Located> located = locate(text, constraints.preserved_sections);
  std::vector<std::string> preserved;
  std::u32string kept;
  if (located.empty()) {
    kept = text.substr(0, cut);
  } else {
    kept = cut_around(text, located, cut);
    std::size_t whole = 0;
    for (const auto& piece : located) whole += piece.length;
    if (whole <= cut) {
      for (const auto& piece : located) preserved.push_back(piece.component);
    }
  }
  return OptimizationResult{.prompt = host::unicode::from_code_points(kept),
                            .token_before = token_count,
                            .token_after = budget,
                            .tokens_saved = token_count - budget,
                            .optimizations_applied = {"token_truncation"},
                            .components_trimmed = {"truncated"},
                            .components_preserved = std::move(preserved),
                            .estimated_quality_impact = QualityImpact::MODERATE};
}

}  // namespace korvel::runtime::prompt
