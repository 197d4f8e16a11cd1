#include "korvel/runtime/evaluation/harness/internal/measures.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "korvel/host/internal/take_prefix.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::evaluation::harness::internal {

namespace {

using IdSet = std::unordered_set<std::string_view>;

IdSet id_set(std::span<const std::string> ids) {
  IdSet set;
  set.reserve(ids.size());
  for (const std::string& id : ids) set.insert(id);
  return set;
}

// The expected ids found among `ids`, each once.
std::size_t distinct_hits(std::span<const std::string> ids, const IdSet& expected) {
  IdSet found;
  for (const std::string& id : ids) {
    if (expected.contains(id)) found.insert(id);
  }
  return found.size();
}

double discount(std::size_t rank) { return std::log2(static_cast<double>(rank) + 1.0); }

double gain(std::int64_t grade) { return std::exp2(static_cast<double>(grade)) - 1.0; }

std::span<const std::string> cut_at(const Ids& retrieved, std::optional<std::int64_t> k) {
  const std::size_t kept =
      k ? host::internal::prefix_length(retrieved.size(), *k) : retrieved.size();
  return std::span<const std::string>(retrieved).first(kept);
}

double graded_ndcg(const Ids& retrieved, const Grades& graded) {
  double dcg = 0.0;
  IdSet counted;
  for (std::size_t index = 0; index < retrieved.size(); ++index) {
    const std::int64_t* grade = graded.get(retrieved[index]);
    if (grade != nullptr && counted.insert(retrieved[index]).second) {
      dcg += gain(*grade) / discount(index + 1);
    }
  }
  std::vector<std::int64_t> ideal;
  ideal.reserve(graded.size());
  for (const auto& [id, grade] : graded) ideal.push_back(grade);
  const std::size_t counted_grades = std::min(ideal.size(), retrieved.size());
  std::partial_sort(ideal.begin(), ideal.begin() + static_cast<std::ptrdiff_t>(counted_grades),
                    ideal.end(), std::greater<>());
  double idcg = 0.0;
  for (std::size_t index = 0; index < counted_grades; ++index) {
    idcg += gain(ideal[index]) / discount(index + 1);
  }
  return idcg == 0.0 ? 0.0 : dcg / idcg;
}

constexpr bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

const host::Regex& articles() {
  static const host::Regex pattern(R"(\b(a|an|the)\b)");
  return pattern;
}

}  // namespace

std::optional<double> hit_rate(const Ids& retrieved, const Ids& expected) {
  if (expected.empty()) return std::nullopt;
  const IdSet wanted = id_set(expected);
  return static_cast<double>(distinct_hits(retrieved, wanted)) / static_cast<double>(wanted.size());
}

std::optional<double> reciprocal_rank(const Ids& retrieved, const Ids& expected) {
  if (expected.empty()) return std::nullopt;
  const IdSet wanted = id_set(expected);
  for (std::size_t index = 0; index < retrieved.size(); ++index) {
    if (wanted.contains(retrieved[index])) return 1.0 / static_cast<double>(index + 1);
  }
  return 0.0;
}

std::optional<double> average_precision(const Ids& retrieved, const Ids& expected) {
  if (expected.empty()) return std::nullopt;
  const IdSet wanted = id_set(expected);
  IdSet counted;
  double precision_sum = 0.0;
  for (std::size_t index = 0; index < retrieved.size(); ++index) {
    if (wanted.contains(retrieved[index]) && counted.insert(retrieved[index]).second) {
      precision_sum += static_cast<double>(counted.size()) / static_cast<double>(index + 1);
    }
  }
  return precision_sum / static_cast<double>(wanted.size());
}

std::optional<double> ndcg(const Ids& retrieved, const Ids& expected,
                           const std::optional<Grades>& graded) {
  if (graded && !graded->empty()) return graded_ndcg(retrieved, *graded);
  if (expected.empty()) return std::nullopt;
  const IdSet wanted = id_set(expected);
  IdSet counted;
  double dcg = 0.0;
  for (std::size_t index = 0; index < retrieved.size(); ++index) {
    if (wanted.contains(retrieved[index]) && counted.insert(retrieved[index]).second) {
      dcg += 1.0 / discount(index + 1);
    }
  }
  const std::size_t ideal_hits = std::min(wanted.size(), retrieved.size());
  double idcg = 0.0;
  for (std::size_t index = 0; index < ideal_hits; ++index) idcg += 1.0 / discount(index + 1);
  return idcg == 0.0 ? 0.0 : dcg / idcg;
}

std::optional<double> precision_at_k(const Ids& retrieved, const Ids& expected,
                                     std::optional<std::int64_t> k) {
  if (expected.empty() || retrieved.empty()) return std::nullopt;
  const auto cut = cut_at(retrieved, k);
  if (cut.empty()) return std::nullopt;
  return static_cast<double>(distinct_hits(cut, id_set(expected))) /
         static_cast<double>(cut.size());
}

std::optional<double> recall_at_k(const Ids& retrieved, const Ids& expected,
                                  std::optional<std::int64_t> k) {
  if (expected.empty()) return std::nullopt;
  return static_cast<double>(distinct_hits(cut_at(retrieved, k), id_set(expected))) /
         static_cast<double>(expected.size());
}

std::optional<double> exact_match(std::string_view answer, std::string_view expected_answer) {
  if (expected_answer.empty()) return std::nullopt;
  const bool same = host::unicode::lower(host::unicode::strip(answer)) ==
                    host::unicode::lower(host::unicode::strip(expected_answer));
  return same ? 1.0 : 0.0;
}

std::vector<std::string> normalize_for_f1(std::string_view text) {
  std::string lowered = host::unicode::lower(text);
  // ASCII bytes never occur inside a multi-byte UTF-8 sequence, so bytes can be dropped alone.
  std::erase_if(lowered, is_ascii_punctuation);
  return host::unicode::split(articles().sub(" ", lowered));
}

std::optional<double> token_f1(std::string_view answer, std::string_view expected_answer) {
  if (expected_answer.empty()) return std::nullopt;
  const std::vector<std::string> predicted = normalize_for_f1(answer);
  const std::vector<std::string> gold = normalize_for_f1(expected_answer);
  if (predicted.empty() || gold.empty()) return 0.0;
  std::unordered_map<std::string_view, std::size_t> unmatched_gold;
  for (const std::string& token : gold) ++unmatched_gold[token];
  std::size_t common = 0;
  for (const std::string& token : predicted) {
    auto found = unmatched_gold.find(token);
    if (found != unmatched_gold.end() && found->second > 0) {
      --found->second;
      ++common;
    }
  }
  if (common == 0) return 0.0;
  const double precision = static_cast<double>(common) / static_cast<double>(predicted.size());
  const double recall = static_cast<double>(common) / static_cast<double>(gold.size());
  return 2.0 * precision * recall / (precision + recall);
}

double cosine(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t shared = std::min(a.size(), b.size());
  const double dot = std::inner_product(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(shared),
                                        b.begin(), 0.0);
  const double norm_a = std::sqrt(std::inner_product(a.begin(), a.end(), a.begin(), 0.0));
  const double norm_b = std::sqrt(std::inner_product(b.begin(), b.end(), b.begin(), 0.0));
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  return dot / (norm_a * norm_b);
}

}  // namespace korvel::runtime::evaluation::harness::internal
