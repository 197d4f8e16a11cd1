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

// Where each preserved section stands in `text` (first occurrence not overlapping another), in
// text order; sections not found are left out.
std::vector<Located> locate(const std::u32string& text,
                            const std::vector<PreservedSection>& sections) {
  std::vector<Located> found;
  for (const auto& section : sections) {
    std::u32string needle = host::unicode::to_code_points(section.text);
    if (needle.empty()) continue;
    std::size_t from = 0;
    while ((from = text.find(needle, from)) != std::u32string::npos) {
      bool overlaps = std::any_of(found.begin(), found.end(), [&](const Located& other) {
        return from < other.start + other.length && other.start < from + needle.size();
      });
      if (!overlaps) break;
      ++from;
    }
    if (from != std::u32string::npos) found.push_back({from, needle.size(), section.component});
  }
  std::sort(found.begin(), found.end(),
            [](const Located& a, const Located& b) { return a.start < b.start; });
  return found;
}

// The first `keep` characters of `stretch`; a stretch that ended with the blank line between
// sections keeps that blank line, so shortened sections do not run into each other.
std::u32string shorten(std::u32string_view stretch, std::size_t keep) {
  if (keep >= stretch.size()) return std::u32string(stretch);
  constexpr std::u32string_view kBreak = U"\n\n";
  if (keep >= kBreak.size() && stretch.ends_with(kBreak)) {
    return std::u32string(stretch.substr(0, keep - kBreak.size())) + std::u32string(kBreak);
  }
  return std::u32string(stretch.substr(0, keep));
}

// `text` cut to at most `budget` characters, keeping `located` whole when they fit.
std::u32string cut_around(const std::u32string& text, const std::vector<Located>& located,
                          std::size_t budget) {
  std::size_t preserved = 0;
  for (const auto& piece : located) preserved += piece.length;
  bool keep_preserved = preserved <= budget;
  std::size_t shared_budget = keep_preserved ? budget - preserved : budget;
  std::size_t shared_total = keep_preserved ? text.size() - preserved : preserved;
  auto share = [&](std::size_t length) {
    return shared_total == 0 ? 0 : length * shared_budget / shared_total;
  };
  std::u32string out;
  std::size_t at = 0;
  for (const auto& piece : located) {
    std::u32string_view stretch(text.data() + at, piece.start - at);
    std::u32string_view section(text.data() + piece.start, piece.length);
    if (keep_preserved) {
      out += shorten(stretch, share(stretch.size()));
      out += section;
    } else {
      out += shorten(section, share(section.size()));
    }
    at = piece.start + piece.length;
  }
  if (keep_preserved) {
    std::u32string_view tail(text.data() + at, text.size() - at);
    out += shorten(tail, share(tail.size()));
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
