// Evidence selection, the built-in comparators and derivation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/runtime/prediction/comparators.hpp"
#include "korvel/runtime/prediction/derivation.hpp"
#include "korvel/runtime/prediction/selection.hpp"
#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::at;
using testing::evidence_fields;
using testing::falsifier_fields;
using testing::make_evidence;

Evidence evidence_at(std::int64_t seq, Timestamp event, Timestamp observed,
                     EvidenceGrade grade = EvidenceGrade::OBSERVED,
                     std::string source = "monitoring") {
  EvidenceFields f = evidence_fields(seq);
  f.event_at = event;
  f.observed_at = observed;
  f.grade = grade;
  f.source_type = std::move(source);
  return Evidence(f);
}

std::vector<std::int64_t> seqs(const std::vector<Evidence>& items) {
  std::vector<std::int64_t> out;
  for (const auto& e : items) out.push_back(e.seq());
  return out;
}

TEST(EvidenceSelection, WindowBoundsAreInclusiveOnEventTimeOnly) {
  const Window window{at(10), at(12)};
  const std::vector<Evidence> ledger = {
      evidence_at(1, at(10), at(13)),                 // at opens_at, observed after horizon
      evidence_at(2, at(12), at(12)),                 // at horizon_at
      evidence_at(3, at(9, 59, 59, 999999), at(12)),  // a microsecond early
      evidence_at(4, at(12, 0, 0, 1), at(13)),        // a microsecond late
  };
  EXPECT_EQ(seqs(in_window(ledger, window)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(in_window(ledger, Window{at(12), at(10)}).empty());
}

TEST(EvidenceSelection, SourceTypesMatchExactlyAndOnlySettlingGradesSettle) {
  const Falsifier falsifier(falsifier_fields());
  const Window window{at(10), at(12)};
  const std::vector<Evidence> ledger = {
      evidence_at(5, at(11), at(11, 30)),
      evidence_at(4, at(11), at(11), EvidenceGrade::INFERRED),
      evidence_at(3, at(11), at(11), EvidenceGrade::OBSERVED, "Monitoring"),
      evidence_at(2, at(11), at(11), EvidenceGrade::OBSERVED, "monitoring "),
      evidence_at(1, at(11), at(11, 10), EvidenceGrade::CONFIRMED),
  };
  EXPECT_EQ(seqs(usable_evidence(ledger, falsifier, window)), (std::vector<std::int64_t>{5, 4, 1}));
  EXPECT_EQ(seqs(settling_evidence(ledger, falsifier, window)), (std::vector<std::int64_t>{5, 1}));
  EXPECT_EQ(settlement_time(ledger, falsifier, window), at(11, 10));
  EXPECT_EQ(settlement_time({}, falsifier, window), std::nullopt);
  const std::vector<Evidence> inferred_only = {ledger[1]};
  EXPECT_EQ(settlement_time(inferred_only, falsifier, window), std::nullopt);
}

TEST(EvidenceSelection, LatestFollowsTheTotalOrder) {
  const Evidence later_seq = evidence_at(5, at(10), at(10));
  const Evidence earlier_seq = evidence_at(3, at(11), at(11));
  EXPECT_EQ(latest_evidence(std::vector{earlier_seq, later_seq}).seq(), 5);
  const Evidence same_seq_later = evidence_at(3, at(11), at(11, 30));
  EXPECT_EQ(latest_evidence(std::vector{same_seq_later, earlier_seq}), same_seq_later);
  // Equal up to the grade text: "observed" sorts after "confirmed".
  const Evidence observed = evidence_at(3, at(11), at(11), EvidenceGrade::OBSERVED);
  const Evidence confirmed = evidence_at(3, at(11), at(11), EvidenceGrade::CONFIRMED);
  EXPECT_EQ(latest_evidence(std::vector{observed, confirmed}).grade(), EvidenceGrade::OBSERVED);
  EXPECT_EQ(latest_evidence(std::vector{confirmed, observed}).grade(), EvidenceGrade::OBSERVED);
  EXPECT_THROW(latest_evidence({}), ValueError);
}

TEST(NumberReading, ParseFiniteNumberTable) {
  const std::pair<std::string_view, std::optional<double>> table[] = {
      {" 42 ", 42.0}, {"10.0", 10.0}, {"-1.5e3", -1500.0}, {"\u0664\u0662", 42.0},
      {"1_000", {}},  {"1,000", {}},  {"12 kg", {}},       {"0x10", {}},
      {"nan", {}},    {"-inf", {}},   {"1e400", {}},       {"", {}},
      {" ", {}},      {".5", 0.5},    {"5.", 5.0},
  };
  for (const auto& [text, expected] : table) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_finite_number(text), expected);
  }
}

struct ComparatorCase {
  std::string comparator;
  std::string expected;
  std::optional<double> tolerance;
  std::string observed;
  Verdict verdict;
  std::optional<double> error;
};

TEST(BuiltinComparators, DecideOnTheLatestSettlingEvidence) {
  const ComparatorCase table[] = {
      {"exact", "yes", {}, "yes", Verdict::CORRECT, {}},
      {"exact", "Yes", {}, "yes", Verdict::INCORRECT, {}},
      {"exact", "yes ", {}, "yes", Verdict::INCORRECT, {}},
      {"numeric", "10.0", 0.0, "10", Verdict::CORRECT, 0.0},
      {"numeric", "10", 0.5, "10.5", Verdict::CORRECT, 0.5},
      {"numeric", "10", 0.5, "9.5", Verdict::CORRECT, -0.5},
      {"numeric", "10", 0.5, "11", Verdict::INCORRECT, 1.0},
      {"numeric", "10", 0.5, "1_000", Verdict::UNKNOWN, {}},
      {"numeric", "10", 0.5, "12 kg", Verdict::UNKNOWN, {}},
      {"numeric", "10", 0.5, " 10 ", Verdict::CORRECT, 0.0},
      {"numeric", "ten", 0.5, "10", Verdict::UNKNOWN, {}},
      // The difference leaves the double range: incorrect, with no error to report.
      {"numeric", "-1.7e308", 0.5, "1.7e308", Verdict::INCORRECT, {}},
      {"set_overlap", "a|b", {}, "b|a", Verdict::CORRECT, {}},
      {"set_overlap", "a|b", {}, "a|b|b", Verdict::CORRECT, {}},
      {"set_overlap", "a|b", {}, "|a||b|", Verdict::CORRECT, {}},
      {"set_overlap", "a|b", {}, "a", Verdict::PARTIAL, {}},
      {"set_overlap", "a|b", {}, "a|b|c", Verdict::PARTIAL, {}},
      {"set_overlap", "a|b", {}, "x", Verdict::INCORRECT, {}},
      {"set_overlap", "a|b", {}, "a | b", Verdict::INCORRECT, {}},
      {"set_overlap", "a", {}, "A", Verdict::INCORRECT, {}},
      {"set_overlap", "a|b", {}, "|", Verdict::UNKNOWN, {}},
      {"set_overlap", "||", {}, "a", Verdict::UNKNOWN, {}},
  };
  const ComparatorRegistry registry = builtin_comparators();
  const Window window{at(10), at(12)};
  for (const auto& c : table) {
    SCOPED_TRACE(c.comparator + " " + c.expected + " vs " + c.observed);
    FalsifierFields f = falsifier_fields(c.comparator, c.expected);
    f.tolerance = c.tolerance;
    const std::vector<Evidence> ledger = {make_evidence(1, "ignored"), make_evidence(2, c.observed),
                                          make_evidence(3, "ignored", EvidenceGrade::INFERRED)};
    const ComparisonOutcome outcome =
        registry.resolve(c.comparator)->decide(ledger, Falsifier(f), window, at(13));
    EXPECT_EQ(outcome.verdict(), c.verdict);
    EXPECT_EQ(outcome.error(), c.error);
  }
}

TEST(BuiltinComparators, UnknownWithoutSettlingEvidenceAndNumericNeedsATolerance) {
  const ComparatorRegistry registry = builtin_comparators();
  const Window window{at(10), at(12)};
  const std::vector<Evidence> inferred = {make_evidence(1, "yes", EvidenceGrade::INFERRED)};
  for (const std::string& name : registry.names()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        registry.resolve(name)->decide(inferred, Falsifier(falsifier_fields()), window, at(13)),
        ComparisonOutcome(Verdict::UNKNOWN));
  }
  const std::vector<Evidence> ledger = {make_evidence(1, "12")};
  EXPECT_EQ(testing::refusal([&] {
              registry.resolve("numeric")->decide(
                  ledger, Falsifier(falsifier_fields("exact", "10")), window, at(13));
            }),
            "comparator 'numeric' was handed a falsifier with no tolerance (comparator='exact'): "
            "there is no bound to compare an error of 2.0 against");
}

TEST(ComparatorRegistry, ResolvesSameObjectAndRefusesDuplicatesAndUnknownNames) {
  ComparatorRegistry registry = builtin_comparators();
  EXPECT_EQ(registry.resolve("exact"), registry.resolve("exact"));
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"exact", "numeric", "set_overlap"}));
  EXPECT_EQ(testing::refusal([&] { registry.register_(std::make_shared<NumericComparator>()); }),
            "comparator 'numeric' is already registered");
  EXPECT_EQ(testing::refusal([&] { registry.resolve("semantic"); }),
            "no comparator named 'semantic'; registered: ['exact', 'numeric', 'set_overlap']");
  EXPECT_EQ(testing::refusal([] { ComparatorRegistry().resolve("x"); }),
            "no comparator named 'x'; registered: []");
  EXPECT_THROW(registry.register_(nullptr), TypeError);
  const ComparatorRegistry other = builtin_comparators();
  EXPECT_NE(other.resolve("exact"), registry.resolve("exact"));
}

TEST(ComparisonOutcome, RefusesAnErrorThatIsNotFinite) {
  EXPECT_EQ(ComparisonOutcome(Verdict::CORRECT), ComparisonOutcome(Verdict::CORRECT));
  EXPECT_EQ(ComparisonOutcome(Verdict::INCORRECT, -2.0).error(), -2.0);
  EXPECT_THAT(testing::refusal([] { ComparisonOutcome(Verdict::INCORRECT, std::nan("")); }),
              ::testing::StartsWith("comparison_outcome.error nan is not finite: it is the "
                                    "magnitude a caller reads off `PredictionView.error`"));
}

class Failing : public Comparator {
 public:
  explicit Failing(std::function<void()> fail) : fail_(std::move(fail)) {}
  std::string_view name() const override { return "exact"; }
  std::string_view class_name() const override { return "Failing"; }
  ComparisonOutcome decide(std::span<const Evidence> evidence, const Falsifier&, const Window&,
                           const Timestamp&) const override {
    seen = evidence.size();
    fail_();
    return ComparisonOutcome(Verdict::CORRECT);
  }
  mutable std::size_t seen = 0;

 private:
  std::function<void()> fail_;
};

TEST(Derivation, StatusFollowsAbandonmentSettlementAndTheClock) {
  const Prediction prediction = testing::make_prediction();
  const std::vector<Evidence> settled = {evidence_at(1, at(11), at(14))};
  const std::vector<Evidence> inferred = {evidence_at(1, at(11), at(11), EvidenceGrade::INFERRED)};
  EXPECT_EQ(derive_status(prediction, inferred, at(12)), PredictionStatus::PENDING);
  EXPECT_EQ(derive_status(prediction, inferred, at(12, 0, 0, 1)), PredictionStatus::OVERDUE);
  EXPECT_EQ(derive_status(prediction, settled, Timestamp::utc(2030, 1, 1)),
            PredictionStatus::SETTLED);
  const Prediction abandoned = stamp_abandoned(prediction, "moot");
  EXPECT_EQ(derive_status(abandoned, settled, at(11)), PredictionStatus::ABANDONED);
  EXPECT_EQ(derive_verdict(abandoned, settled, ExactComparator(), at(11)).verdict(),
            Verdict::CORRECT);
  EXPECT_THROW(derive_status(prediction, inferred, Timestamp::naive(2026, 3, 1, 12)), TypeError);
}

TEST(Derivation, VerdictCallsTheComparatorOnSettlingEvidenceOnlyAndWrapsForeignFailures) {
  const Prediction prediction = testing::make_prediction();
  const std::vector<Evidence> ledger = {evidence_at(1, at(11), at(11), EvidenceGrade::INFERRED),
                                        evidence_at(2, at(11), at(11)),
                                        evidence_at(3, at(13), at(13))};
  Failing quiet([] {});
  EXPECT_EQ(derive_verdict(prediction, ledger, quiet, at(13)).verdict(), Verdict::CORRECT);
  EXPECT_EQ(quiet.seen, 1u);
  Failing never([] { throw ValueError("must not run"); });
  EXPECT_EQ(derive_verdict(prediction, std::vector{ledger[0]}, never, at(13)),
            ComparisonOutcome(Verdict::UNKNOWN));
  Failing refusing([] { throw PredictionValidationError("refused"); });
  EXPECT_EQ(testing::refusal([&] { derive_verdict(prediction, ledger, refusing, at(13)); }),
            "refused");
  Failing broken([] { throw ValueError("boom"); });
  try {
    derive_verdict(prediction, ledger, broken, at(13));
    FAIL();
  } catch (const PredictionComparatorError& e) {
    EXPECT_STREQ(e.what(), "comparator 'exact' (Failing) raised ValueError: boom");
    EXPECT_THROW(std::rethrow_exception(e.cause()), ValueError);
  }
}

// A subclass may read more than the latest record, so it is handed every settling one.
class CountingExact : public ExactComparator {
 public:
  ComparisonOutcome decide(std::span<const Evidence> evidence, const Falsifier& falsifier,
                           const Window& window, const Timestamp& now) const override {
    seen = evidence.size();
    return ExactComparator::decide(evidence, falsifier, window, now);
  }
  mutable std::size_t seen = 0;
};

TEST(Derivation, ASubclassOfABuiltinComparatorSeesEverySettlingRecord) {
  const Prediction prediction = testing::make_prediction();
  const std::vector<Evidence> ledger = {evidence_at(1, at(11), at(11)),
                                        evidence_at(2, at(11), at(11), EvidenceGrade::INFERRED),
                                        evidence_at(3, at(11), at(11))};
  CountingExact counting;
  EXPECT_EQ(derive_verdict(prediction, ledger, counting, at(13)),
            derive_verdict(prediction, ledger, ExactComparator(), at(13)));
  EXPECT_EQ(counting.seen, 2u);
}

TEST(Derivation, ErrorKindAndHighestGrade) {
  const Falsifier falsifier(falsifier_fields());
  const Window window{at(10), at(12)};
  EvidenceFields wrong = evidence_fields(1);
  wrong.error_kind = PredictionErrorKind::WRONG_HYPOTHESIS;
  EvidenceFields later_inferred = evidence_fields(3, "x", EvidenceGrade::INFERRED);
  later_inferred.error_kind = PredictionErrorKind::OTHER;
  const std::vector<Evidence> ledger = {Evidence(wrong), make_evidence(2),
                                        Evidence(later_inferred)};
  EXPECT_EQ(derive_error_kind(ledger, falsifier, window), PredictionErrorKind::UNKNOWN);
  EXPECT_EQ(derive_error_kind(std::vector{Evidence(wrong)}, falsifier, window),
            PredictionErrorKind::WRONG_HYPOTHESIS);

  using G = EvidenceGrade;
  const auto grades = [&](std::vector<Evidence> items) {
    return highest_grade(items, falsifier, window);
  };
  EXPECT_EQ(grades({make_evidence(1, "", G::OBSERVED), make_evidence(2, "", G::CONFIRMED)}),
            G::OBSERVED);
  EXPECT_EQ(grades({make_evidence(1, "", G::CONFIRMED), make_evidence(2, "", G::OBSERVED)}),
            G::CONFIRMED);
  EXPECT_EQ(grades({make_evidence(1, "", G::INFERRED), make_evidence(2, "", G::CONFIRMED)}),
            G::CONFIRMED);
  EXPECT_EQ(grades({make_evidence(1, "", G::UNKNOWN)}), G::UNKNOWN);
  EXPECT_EQ(grades({evidence_at(1, at(9), at(9), G::INFERRED)}), G::UNKNOWN);
  EXPECT_EQ(grades({make_evidence(1, "", G::INFERRED)}), G::INFERRED);
}

}  // namespace
}  // namespace korvel::runtime::prediction
