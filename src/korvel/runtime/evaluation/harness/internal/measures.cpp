#include "korvel/runtime/evaluation/harness/internal/measures.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/internal/take_prefix.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::evaluation::harness::internal {

namespace {

// An order of texts that tells lengths apart before bytes: any strict order serves to bring
// equal texts together, and most ids and tokens differ in length, which spares comparing bytes.
bool shorter_or_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The distinct expected ids, sorted, so a retrieved id finds its slot by binary search and the
// slots seen so far fit a flag per id: cases hold few expected ids, and this spares hashing.
class ExpectedIds {
 public:
  explicit ExpectedIds(std::span<const std::string> ids) : ids_(ids.begin(), ids.end()) {
    std::sort(ids_.begin(), ids_.end(), shorter_or_before);
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  }
  std::size_t size() const { return ids_.size(); }
  // The slot of `id`, or none when it is not expected.
  std::optional<std::size_t> slot(std::string_view id) const {
    const auto found = std::lower_bound(ids_.begin(), ids_.end(), id, shorter_or_before);
    if (found == ids_.end() || *found != id) return std::nullopt;
    return static_cast<std::size_t>(found - ids_.begin());
  }

 private:
  std::vector<std::string_view> ids_;
};

// Marks the expected ids met so far; `first_meeting` is true only the first time for each.
class Meetings {
 public:
  explicit Meetings(const ExpectedIds& expected) : met_(expected.size(), false) {}
  bool first_meeting(std::size_t slot) {
    if (met_[slot]) return false;
    met_[slot] = true;
    ++count_;
    return true;
  }
  std::size_t count() const { return count_; }

 private:
  std::vector<bool> met_;
  std::size_t count_ = 0;
};

// Calls `visit(rank, hits)` at the first rank of each expected id in `ids`, `hits` counting the
// expected ids met up to there: a repeated id adds nothing at its later ranks.
template <class Visit>
void each_first_hit(std::span<const std::string> ids, const ExpectedIds& expected, Visit visit) {
  Meetings meetings(expected);
  for (std::size_t index = 0; index < ids.size(); ++index) {
    const auto slot = expected.slot(ids[index]);
    if (slot && meetings.first_meeting(*slot)) visit(index + 1, meetings.count());
  }
}

// The expected ids found among `ids`, each once.
std::size_t distinct_hits(std::span<const std::string> ids, const ExpectedIds& expected) {
  std::size_t hits = 0;
  each_first_hit(ids, expected, [&](std::size_t, std::size_t met) { hits = met; });
  return hits;
}

double discount(std::size_t rank) { return std::log2(static_cast<double>(rank) + 1.0); }

// The gains 2^grade − 1 of a graded nDCG, a negative grade (a harmful source) gaining nothing as
// grade 0 does. Every gain is scaled by 2^-shift, which leaves their ratios, and so nDCG, as
// they are: grades up to 512 are not scaled at all, and beyond, the largest gain is 2^512, so
// no gain or sum of gains overflows.
class Gains {
 public:
  explicit Gains(const Grades& graded) {
    std::int64_t highest = 0;
    for (const auto& [id, grade] : graded) highest = std::max(highest, grade);
    shift_ = std::max<std::int64_t>(0, highest - UNSCALED);
  }
  double operator()(std::int64_t grade) const {
    if (grade <= 0) return 0.0;
    if (shift_ == 0) return std::exp2(static_cast<double>(grade)) - 1.0;
    return std::exp2(static_cast<double>(grade - shift_)) - std::exp2(-static_cast<double>(shift_));
  }

 private:
  static constexpr std::int64_t UNSCALED = 512;
  std::int64_t shift_ = 0;
};

std::span<const std::string> cut_at(const Ids& retrieved, std::optional<std::int64_t> k) {
  const std::size_t kept =
      k ? host::internal::prefix_length(retrieved.size(), *k) : retrieved.size();
  return std::span<const std::string>(retrieved).first(kept);
}

double graded_ndcg(const Ids& retrieved, const Grades& graded) {
  const Gains gain(graded);
  double dcg = 0.0;
  host::HashSet<const std::int64_t*> counted;
  for (std::size_t index = 0; index < retrieved.size(); ++index) {
    const std::int64_t* grade = graded.get(retrieved[index]);
    if (grade != nullptr && counted.insert(grade).second) dcg += gain(*grade) / discount(index + 1);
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

// The size of the multiset intersection of two token lists, by merging them sorted.
std::size_t common_token_count(const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  std::vector<std::string_view> left(a.begin(), a.end());
  std::vector<std::string_view> right(b.begin(), b.end());
  std::sort(left.begin(), left.end(), shorter_or_before);
  std::sort(right.begin(), right.end(), shorter_or_before);
  std::size_t common = 0;
  for (auto l = left.begin(), r = right.begin(); l != left.end() && r != right.end();) {
    if (shorter_or_before(*l, *r)) {
      ++l;
    } else if (shorter_or_before(*r, *l)) {
      ++r;
    } else {
      ++common;
      ++l;
      ++r;
    }
  }
  return common;
}

const host::Regex& articles() {
  static const host::Regex pattern(R"(\b(a|an|the)\b)");
  return pattern;
}

}  // namespace

std::optional<double> hit_rate(const Ids& retrieved, const Ids& expected) {
  if (expected.empty()) return std::nullopt;
  const ExpectedIds wanted(expected);
  return static_cast<double>(distinct_hits(retrieved, wanted)) / static_cast<double>(wanted.size());
}

std::optional<double> reciprocal_rank(const Ids& retrieved, const Ids& expected) {
  if (expected.empty()) return std::nullopt;
  const ExpectedIds wanted(expected);
  for (std::size_t index = 0; index < retrieved.size(); ++index) {
    if (wanted.slot(retrieved[index])) return 1.0 / static_cast<double>(index + 1);
  }
  return 0.0;
}

std::optional<double> average_precision(const Ids& retrieved, const Ids& expected) {
  if (expected.empty()) return std::nullopt;
  const ExpectedIds wanted(expected);
  double precision_sum = 0.0;
  each_first_hit(retrieved, wanted, [&](std::size_t rank, std::size_t hits) {
    precision_sum += static_cast<double>(hits) / static_cast<double>(rank);
  });
  return precision_sum / static_cast<double>(wanted.size());
}

std::optional<double> ndcg(const Ids& retrieved, const Ids& expected,
                           const std::optional<Grades>& graded) {
  if (graded && !graded->empty()) return graded_ndcg(retrieved, *graded);
  if (expected.empty()) return std::nullopt;
  const ExpectedIds wanted(expected);
  double dcg = 0.0;
  each_first_hit(retrieved, wanted,
                 [&](std::size_t rank, std::size_t) { dcg += 1.0 / discount(rank); });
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
  return static_cast<double>(distinct_hits(cut, ExpectedIds(expected))) /
         static_cast<double>(cut.size());
}

std::optional<double> recall_at_k(const Ids& retrieved, const Ids& expected,
                                  std::optional<std::int64_t> k) {
  if (expected.empty()) return std::nullopt;
  const ExpectedIds wanted(expected);
  return static_cast<double>(distinct_hits(cut_at(retrieved, k), wanted)) /
         static_cast<double>(wanted.size());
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
  // Each article becomes one space, spliced by hand: the spans are all a match needs to give.
  std::string blanked;
  blanked.reserve(lowered.size());
  std::size_t copied = 0;
  for (const host::RegexSpan& article : articles().find_all_spans(lowered)) {
    blanked.append(lowered, copied, article.byte_start - copied);
    blanked.push_back(' ');
    copied = article.byte_end;
  }
  blanked.append(lowered, copied);
  return host::unicode::split(blanked);
}

std::optional<double> token_f1(std::string_view answer, std::string_view expected_answer) {
  if (expected_answer.empty()) return std::nullopt;
  const std::vector<std::string> predicted = normalize_for_f1(answer);
  const std::vector<std::string> gold = normalize_for_f1(expected_answer);
  if (predicted.empty() || gold.empty()) return 0.0;
  const std::size_t common = common_token_count(predicted, gold);
  if (common == 0) return 0.0;
  const double precision = static_cast<double>(common) / static_cast<double>(predicted.size());
  const double recall = static_cast<double>(common) / static_cast<double>(gold.size());
  return 2.0 * precision * recall / (precision + recall);
}

double cosine(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return 0.0;
  // The three sums run in one pass, each still from left to right.
  const std::size_t shared = std::min(a.size(), b.size());
  double dot = 0.0;
  double squares_a = 0.0;
  double squares_b = 0.0;
  for (std::size_t i = 0; i < shared; ++i) {
    dot += a[i] * b[i];
    squares_a += a[i] * a[i];
    squares_b += b[i] * b[i];
  }
  for (std::size_t i = shared; i < a.size(); ++i) squares_a += a[i] * a[i];
  for (std::size_t i = shared; i < b.size(); ++i) squares_b += b[i] * b[i];
  const double norm_a = std::sqrt(squares_a);
  const double norm_b = std::sqrt(squares_b);
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  return dot / (norm_a * norm_b);
}

}  // namespace korvel::runtime::evaluation::harness::internal
