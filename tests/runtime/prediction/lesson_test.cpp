#include "korvel/runtime/prediction/lesson.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "korvel/logging/capture.hpp"
#include "korvel/runtime/prediction/internal/support.hpp"
#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::at;
using testing::refusal;

struct Spec {
  std::string id = "pr_1";
  std::string tenant = "acme";
  std::optional<std::string> hypothesis_set{};
  std::optional<std::string> reference_class{};
  PredictionErrorKind kind = PredictionErrorKind::WRONG_HYPOTHESIS;
  PredictionStatus status = PredictionStatus::SETTLED;
  Verdict verdict = Verdict::INCORRECT;
  EvidenceGrade grade = EvidenceGrade::OBSERVED;
  Timestamp settled = at(11);
};

PredictionView make_view(const Spec& s) {
  PredictionFields f = testing::prediction_fields();
  f.id = s.id;
  f.tenant = s.tenant;
  f.hypothesis_set = s.hypothesis_set;
  f.reference_class = s.reference_class;
  return PredictionView({.prediction = Prediction(f),
                         .status = s.status,
                         .verdict = s.verdict,
                         .error_kind = s.kind,
                         .highest_grade = s.grade,
                         .settled_at = s.status == PredictionStatus::SETTLED
                                           ? std::optional<Timestamp>(s.settled)
                                           : std::nullopt});
}

ViewRow row(const Spec& s) { return make_view(s); }

ViewRow unreadable() {
  return UnreadablePrediction{hydrate_prediction({.id = "bad"}),
                              std::make_exception_ptr(PredictionValidationError("broken"))};
}

// A sink that keeps what it was asked to write, as an experience log would.
struct RecordingSink : LessonSink {
  struct Call {
    std::string lesson, category, tenant;
    LessonRecordOptions options;
  };
  std::vector<Call> calls;
  std::string id = "lesson-1";
  async::Task<std::string> record(std::string lesson, std::string category, std::string tenant,
                                  LessonRecordOptions options) override {
    calls.push_back({lesson, category, tenant, options});
    co_return id;
  }
};

// A checker that answers with a fixed report and counts its calls.
struct FixedChecker : ContradictionChecker {
  ContradictionEvidence answer{
      ContradictionEvidenceFields{.verdict = ContradictionVerdict::PASSED}};
  std::vector<std::optional<std::string>> tenants;
  async::Task<ContradictionEvidence> check(std::string,
                                           std::optional<std::string> tenant) override {
    tenants.push_back(tenant);
    co_return answer;
  }
};

LessonCandidate error_lesson(std::optional<std::string> tenant = "acme",
                             PredictionErrorKind kind = PredictionErrorKind::WRONG_HYPOTHESIS) {
  return LessonCandidate({.lesson = "check the cache first",
                          .tenant = std::move(tenant),
                          .subject = LessonSubject::ERROR,
                          .error_kind = kind});
}

ContradictionEvidence opposed(LessonStatus status, bool unread = false) {
  ContradictionEvidenceFields f{
      .verdict = ContradictionVerdict::OPPOSED,
      .sources = {ContradictionSource({.lesson_id = "l-9", .status = status})}};
  if (unread) f.unevaluated = {UnevaluatedLesson({.lesson_id = "l-8"})};
  return ContradictionEvidence(f);
}

TEST(LessonRecords, RefuseWithTheirMessagesFirstBrokenRuleWinning) {
  const struct {
    const char* name;
    std::function<void()> build;
    std::string message;
  } cases[] = {
      {"empty lesson before a bad tenant",
       [] { LessonCandidate({.lesson = "", .tenant = "__default__"}); },
       "lesson is '': a lesson with no text is a memory record with no content and a "
       "provenance trail pointing at nothing"},
      {"error lesson without kind",
       [] { LessonCandidate({.lesson = "x", .subject = LessonSubject::ERROR}); },
       "error_kind is None: an ERROR lesson is matched against the kind its supporting "
       "predictions carry, so without a real PredictionErrorKind member the quorum rule has no "
       "key to count on"},
      {"success lesson with a kind",
       [] {
         LessonCandidate({.lesson = "x",
                          .subject = LessonSubject::SUCCESS,
                          .error_kind = PredictionErrorKind::WRONG_EVIDENCE});
       },
       "error_kind is <PredictionErrorKind.WRONG_EVIDENCE: 'wrong_evidence'> on a SUCCESS "
       "lesson: the success arm counts CORRECT verdicts, so this value would be written by the "
       "caller and read by nothing"},
      {"quarantined lesson without id", [] { QuarantinedLesson({.id = ""}); },
       "lesson id is '': the id is the only handle the caller has on the record it would be "
       "asked to promote"},
      {"empty founding id",
       [] {
         QuarantinedLesson({.id = "l", .founding_prediction_ids = {"p", ""}});
       },
       "founding_prediction_ids contains '': a provenance entry that names nothing excludes "
       "nothing"},
      {"promotion result about nothing", [] { LessonPromotionResult({.lesson_id = ""}); },
       "lesson_id is '': a result about no record"},
      {"promotion with a refusal reason",
       [] {
         LessonPromotionResult(
             {.lesson_id = "l", .promoted = true, .reason = LessonPromotionReason::NO_PROVENANCE});
       },
       "promoted with reason 'no_provenance': a promotion has exactly one reason"},
      {"promotion on a catch-all kind",
       [] {
         LessonPromotionResult({.lesson_id = "l",
                                .promoted = true,
                                .reason = LessonPromotionReason::PROMOTED,
                                .error_kind = PredictionErrorKind::OTHER,
                                .supporting_ids = {"p"},
                                .source_reliability = 0.5});
       },
       "promoted on error_kind <PredictionErrorKind.OTHER: 'other'>: a catch-all that is also "
       "the matching key is not a catch-all (the quorum rule), so it can never carry a quorum"},
      {"promotion without reliability",
       [] {
         LessonPromotionResult({.lesson_id = "l",
                                .promoted = true,
                                .reason = LessonPromotionReason::PROMOTED,
                                .error_kind = PredictionErrorKind::WRONG_EVIDENCE,
                                .supporting_ids = {"p"}});
       },
       "source_reliability is a NoneType (None), not a number"},
      {"refusal with a reliability",
       [] { LessonPromotionResult({.lesson_id = "l", .source_reliability = 0.5}); },
       "source_reliability is 0.5 on a refusal: nothing was written"},
      {"negative count names its field",
       [] { LessonPromotionResult({.lesson_id = "l", .shares_a_founding_group = -1}); },
       "shares_a_founding_group is -1: a count cannot be negative"},
      {"gate promotion with a refusal reason",
       [] { LessonGateResult({.promoted = true, .reason = LessonGateReason::NO_SETTLED_SUPPORT}); },
       "promoted with reason 'no_settled_support': a promotion has exactly one reason"},
      {"gate promotion with an empty id",
       [] {
         LessonGateResult({.promoted = true,
                           .reason = LessonGateReason::PROMOTED,
                           .supporting_ids = {"p"},
                           .lesson_id = ""});
       },
       "lesson_id is '' on a promoted result: the id is the only handle a caller has on the "
       "record the gate just wrote"},
      {"gate promotion from nowhere",
       [] {
         LessonGateResult(
             {.promoted = true, .reason = LessonGateReason::PROMOTED, .lesson_id = "l"});
       },
       "supporting_ids is empty on a promoted result: the gate makes provenance mandatory, so a "
       "promotion with no supporting prediction is a lesson from nowhere"},
      {"gate promotion at a nan reliability",
       [] {
         LessonGateResult({.promoted = true,
                           .reason = LessonGateReason::PROMOTED,
                           .supporting_ids = {"p"},
                           .lesson_id = "l",
                           .source_reliability = std::nan("")});
       },
       "source_reliability nan is not finite: it is what the memory trust gate scores the "
       "lesson on, and nan compares false against every threshold — so the lesson would be "
       "neither quarantined nor trusted, silently"},
      {"gate promotion above one",
       [] {
         LessonGateResult({.promoted = true,
                           .reason = LessonGateReason::PROMOTED,
                           .supporting_ids = {"p"},
                           .lesson_id = "l",
                           .source_reliability = 1.0000001});
       },
       "source_reliability is 1.0000001: outside [0.0, 1.0], so it is a trust claim no "
       "threshold can act on"},
      {"gate refusal naming a record", [] { LessonGateResult({.lesson_id = "l"}); },
       "lesson_id is 'l' on a refusal: nothing was written, so there is no record to name"},
      {"gate refusal that promotes",
       [] { LessonGateResult({.reason = LessonGateReason::PROMOTED}); },
       "reason is 'promoted' on a result that did not promote"},
      {"veto on weak evidence",
       [] {
         LessonGateResult({.reason = LessonGateReason::CONTRADICTS_VALIDATED_LESSON,
                           .contradiction = opposed(LessonStatus::QUARANTINED)});
       },
       "refused as 'contradicts_validated_lesson' on weak evidence: only a VALIDATED or "
       "CONFIRMED source may block a promotion (the veto rule). A quarantined claim that could "
       "veto would be one poisoned write blocking every correction to itself"},
      {"veto on no evidence",
       [] { LessonGateResult({.reason = LessonGateReason::CONTRADICTS_VALIDATED_LESSON}); },
       "refused as 'contradicts_validated_lesson' on no evidence: only a VALIDATED or CONFIRMED "
       "source may block a promotion (the veto rule). A quarantined claim that could veto would "
       "be one poisoned write blocking every correction to itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.build), c.message);
  }
  EXPECT_THROW(error_lesson("__default__"), ValueError);
  EXPECT_THROW(QuarantinedLesson({.id = "l", .tenant = "__default__"}), ValueError);
  // What passes: blank text, the empty namespace, a catch-all kind (the gate refuses it),
  // probabilities at the bounds and negative zero.
  EXPECT_NO_THROW(LessonCandidate({.lesson = " ",
                                   .tenant = "",
                                   .subject = LessonSubject::ERROR,
                                   .error_kind = PredictionErrorKind::OTHER}));
  for (double p : {0.0, 1.0, -0.0}) EXPECT_NO_THROW(require_probability("p", p));
  EXPECT_NO_THROW(require_count("n", 0));
  EXPECT_EQ(error_lesson(), error_lesson());
}

// Every set of views of at most four, drawn from groups that include a hypothesis set named
// like a prediction id, against the largest subset sharing neither group nor class.
TEST(IndependentSupport, EqualsBruteForceMaximumMatchingOnAllSmallInputs) {
  std::vector<PredictionView> alphabet;
  for (const auto& [id, set] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"P1", std::nullopt}, {"P2", std::nullopt}, {"P3", "P1"}, {"P4", "H"}}) {
    for (const std::optional<std::string>& cls :
         {std::optional<std::string>("A"), std::optional<std::string>("B"),
          std::optional<std::string>()}) {
      alphabet.push_back(make_view({.id = id, .hypothesis_set = set, .reference_class = cls}));
    }
  }
  auto brute = [](const std::vector<const PredictionView*>& views) {
    std::int64_t best = 0;
    for (unsigned mask = 0; mask < (1u << views.size()); ++mask) {
      std::vector<internal::IndependenceGroup> groups;
      std::vector<internal::ReferenceClass> classes;
      bool ok = true;
      for (std::size_t i = 0; i < views.size() && ok; ++i) {
        if (!(mask & (1u << i))) continue;
        auto g = internal::independence_group(*views[i]);
        auto c = views[i]->prediction().reference_class();
        ok = std::find(groups.begin(), groups.end(), g) == groups.end() &&
             std::find(classes.begin(), classes.end(), c) == classes.end();
        groups.push_back(g);
        classes.push_back(c);
      }
      if (ok) best = std::max<std::int64_t>(best, std::popcount(mask));
    }
    return best;
  };
  const std::size_t n = alphabet.size();
  std::size_t checked = 0;
  for (std::size_t length = 0; length <= 4; ++length) {
    std::vector<std::size_t> pick(length, 0);
    while (true) {
      std::vector<const PredictionView*> views;
      for (std::size_t i : pick) views.push_back(&alphabet[i]);
      ASSERT_EQ(internal::independent_support(views), brute(views)) << "case " << checked;
      ++checked;
      std::size_t pos = 0;
      while (pos < length && ++pick[pos] == n) pick[pos++] = 0;
      if (pos == length) break;
    }
  }
  EXPECT_EQ(checked, 1 + 12 + 144 + 1728 + 20736);
}

TEST(IndependentSupport, WorkedExampleCountsThreeInEveryOrder) {
  std::vector<PredictionView> views = {
      make_view({.id = "P1", .hypothesis_set = "H", .reference_class = "A"}),
      make_view({.id = "P2", .hypothesis_set = "H", .reference_class = "B"}),
      make_view({.id = "P3", .reference_class = "A"}), make_view({.id = "P4"}),
      make_view({.id = "P5"})};
  std::vector<std::size_t> order = {0, 1, 2, 3, 4};
  do {
    std::vector<const PredictionView*> ordered;
    for (std::size_t i : order) ordered.push_back(&views[i]);
    ASSERT_EQ(internal::independent_support(ordered), 3);
  } while (std::next_permutation(order.begin(), order.end()));
  std::vector<const PredictionView*> all;
  for (const auto& v : views) all.push_back(&v);
  EXPECT_TRUE(internal::in_namespace(all, "ACME").empty());
}

struct GateCase {
  const char* name;
  std::vector<ViewRow> rows;
  LessonCandidate candidate = error_lesson();
  LessonGateReason reason;
  std::vector<std::string> ids{};
  std::int64_t independent = 0;
  std::int64_t foreign = 0;
  std::int64_t unreadable = 0;
};

TEST(LessonGate, RefusesOnTheCheapLayersWithoutAskingTheChecker) {
  const LessonCandidate success(
      {.lesson = "it works", .tenant = "acme", .subject = LessonSubject::SUCCESS});
  const std::vector<GateCase> cases = {
      {.name = "no rows", .rows = {}, .reason = LessonGateReason::NO_SETTLED_SUPPORT},
      {.name = "only unreadable rows",
       .rows = {unreadable(), unreadable(), unreadable()},
       .reason = LessonGateReason::NO_SETTLED_SUPPORT,
       .unreadable = 3},
      {.name = "only other namespaces",
       .rows = {row({.id = "a", .tenant = "other"}), row({.id = "b", .tenant = "ACME"})},
       .reason = LessonGateReason::NO_SETTLED_SUPPORT,
       .foreign = 2},
      {.name = "inferred grade or unsettled status",
       .rows = {row({.id = "a", .grade = EvidenceGrade::INFERRED}),
                row({.id = "b", .status = PredictionStatus::OVERDUE})},
       .reason = LessonGateReason::NO_SETTLED_SUPPORT},
      {.name = "catch-all kind",
       .rows = {row({.id = "a", .kind = PredictionErrorKind::OTHER})},
       .candidate = error_lesson("acme", PredictionErrorKind::OTHER),
       .reason = LessonGateReason::ERROR_KIND_UNCLASSIFIED},
      {.name = "one hypothesis set, another kind left out",
       .rows = {row({.id = "b", .hypothesis_set = "H", .reference_class = "A"}),
                row({.id = "a", .hypothesis_set = "H", .reference_class = "B"}),
                row({.id = "c", .kind = PredictionErrorKind::WRONG_EVIDENCE})},
       .reason = LessonGateReason::TOO_FEW_INDEPENDENT_SUPPORTS,
       .ids = {"a", "b"},
       .independent = 1},
      {.name = "one view twice",
       .rows = {row({.id = "a"}), row({.id = "a"})},
       .reason = LessonGateReason::TOO_FEW_INDEPENDENT_SUPPORTS,
       .ids = {"a"},
       .independent = 1},
      {.name = "success arm skips right-for-wrong-reason and partial",
       .rows = {row({.id = "a",
                     .reference_class = "A",
                     .kind = PredictionErrorKind::RIGHT_FOR_WRONG_REASON,
                     .verdict = Verdict::CORRECT}),
                row({.id = "b", .reference_class = "B", .verdict = Verdict::PARTIAL}),
                row({.id = "c", .reference_class = "C", .verdict = Verdict::CORRECT})},
       .candidate = success,
       .reason = LessonGateReason::TOO_FEW_INDEPENDENT_SUPPORTS,
       .ids = {"c"},
       .independent = 1},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<RecordingSink>();
    auto checker = std::make_shared<FixedChecker>();
    LessonGate gate(sink, checker);
    LessonGateResult r = testing::sync(gate.evaluate(c.candidate, c.rows));
    EXPECT_EQ(r, LessonGateResult({.reason = c.reason,
                                   .supporting_ids = c.ids,
                                   .independent_support = c.independent,
                                   .foreign_tenant_views = c.foreign,
                                   .unreadable_views = c.unreadable}));
    EXPECT_TRUE(checker->tenants.empty());
    EXPECT_TRUE(sink->calls.empty());
  }
}

TEST(LessonGate, VetoTableAndTheQuarantinedWrite) {
  const std::vector<ViewRow> rows = {row({.id = "b", .reference_class = "A"}),
                                     row({.id = "a", .reference_class = "B"}), unreadable(),
                                     row({.id = "z", .tenant = "other"})};
  const struct {
    const char* name;
    ContradictionEvidence evidence;
    std::optional<LessonGateReason> refused;
  } cases[] = {
      {"passed", ContradictionEvidence({.verdict = ContradictionVerdict::PASSED}), std::nullopt},
      {"strong opposition", opposed(LessonStatus::CONFIRMED),
       LessonGateReason::CONTRADICTS_VALIDATED_LESSON},
      {"weak opposition, all read", opposed(LessonStatus::NEEDS_REVIEW), std::nullopt},
      {"weak opposition, one unread", opposed(LessonStatus::QUARANTINED, true),
       LessonGateReason::CONTRADICTION_NOT_EVALUATED},
      {"not evaluated", ContradictionEvidence({.verdict = ContradictionVerdict::NOT_EVALUATED}),
       LessonGateReason::CONTRADICTION_NOT_EVALUATED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<RecordingSink>();
    auto checker = std::make_shared<FixedChecker>();
    checker->answer = c.evidence;
    LessonGate gate(sink, checker);
    LessonGateResult r = testing::sync(gate.evaluate(error_lesson(std::nullopt), {}));
    EXPECT_EQ(r.reason(), LessonGateReason::NO_SETTLED_SUPPORT) << "default namespace only";
    r = testing::sync(gate.evaluate(error_lesson(), rows));
    EXPECT_EQ(checker->tenants, (std::vector<std::optional<std::string>>{"acme"}));
    const std::vector<std::string> ids = {"a", "b"};
    if (c.refused) {
      EXPECT_EQ(r, LessonGateResult({.reason = *c.refused,
                                     .supporting_ids = ids,
                                     .independent_support = 2,
                                     .foreign_tenant_views = 1,
                                     .unreadable_views = 1,
                                     .contradiction = c.evidence}));
      EXPECT_TRUE(sink->calls.empty());
      continue;
    }
    EXPECT_EQ(r, LessonGateResult({.promoted = true,
                                   .reason = LessonGateReason::PROMOTED,
                                   .supporting_ids = ids,
                                   .lesson_id = "lesson-1",
                                   .source_reliability = 0.1,
                                   .independent_support = 2,
                                   .foreign_tenant_views = 1,
                                   .unreadable_views = 1,
                                   .contradiction = c.evidence}));
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].lesson, "check the cache first");
    EXPECT_EQ(sink->calls[0].category, "planning_error");
    EXPECT_EQ(sink->calls[0].tenant, "acme");
    EXPECT_EQ(sink->calls[0].options.derived_from, ids);
    EXPECT_EQ(sink->calls[0].options.source_reliability, 0.1);
  }
}

// A promoting verdict right after a refusal: the gate's frame is reused from the pool, so a result
// destroyed on a path where none was built would meet the earlier call's leftovers.
TEST(LessonGate, PassedAndWeakOppositionPromoteAfterARefusal) {
  const std::vector<ViewRow> rows = {row({.id = "b", .reference_class = "A"}),
                                     row({.id = "a", .reference_class = "B"})};
  const ContradictionEvidence not_evaluated(
      ContradictionEvidenceFields{.verdict = ContradictionVerdict::NOT_EVALUATED});
  const ContradictionEvidence passed(
      ContradictionEvidenceFields{.verdict = ContradictionVerdict::PASSED});
  const ContradictionEvidence weak = opposed(LessonStatus::NEEDS_REVIEW);
  const struct {
    const char* name;
    ContradictionEvidence evidence;
    bool promoted;
  } steps[] = {{"not evaluated", not_evaluated, false},
               {"passed", passed, true},
               {"not evaluated again", not_evaluated, false},
               {"weak opposition", weak, true},
               {"passed twice", passed, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto sink = std::make_shared<RecordingSink>();
    auto checker = std::make_shared<FixedChecker>();
    checker->answer = step.evidence;
    LessonGate gate(sink, checker);
    const LessonGateResult r = testing::sync(gate.evaluate(error_lesson(), rows));
    EXPECT_EQ(r.promoted(), step.promoted);
    EXPECT_EQ(r.reason(), step.promoted ? LessonGateReason::PROMOTED
                                        : LessonGateReason::CONTRADICTION_NOT_EVALUATED);
    EXPECT_EQ(r.contradiction(), step.evidence);
    EXPECT_EQ(sink->calls.size(), step.promoted ? 1u : 0u);
  }
}

TEST(LessonGate, QuorumSettingsAndABrokenSink) {
  auto sink = std::make_shared<RecordingSink>();
  auto checker = std::make_shared<FixedChecker>();
  EXPECT_EQ(refusal([&] { LessonGate(nullptr, checker); }),
            "sink is None: the gate has nowhere to write a lesson that passes");
  EXPECT_EQ(refusal([&] { LessonGate(sink, nullptr); }),
            "checker is None: the gate cannot ask whether a lesson is opposed");
  EXPECT_EQ(refusal([&] { LessonGate(sink, checker, {.min_support = 0}); }),
            "min_support is 0: a quorum of fewer than one prediction promotes a lesson nothing "
            "supports");
  {
    logging::LogCapture capture;
    LessonGate lax(sink, checker, {.min_support = 1});
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "LessonGate built with min_support=1 (the quorum rule says 2): the anti-poisoning "
              "quorum is disabled — a single settled prediction can now promote a lesson");
    const LessonCandidate success({.lesson = "it works", .subject = LessonSubject::SUCCESS});
    LessonGateResult r = testing::sync(
        lax.evaluate(success, {row({.tenant = "__default__", .verdict = Verdict::CORRECT})}));
    EXPECT_TRUE(r.promoted());
    EXPECT_EQ(sink->calls.at(0).category, "success");
    EXPECT_EQ(sink->calls.at(0).tenant, "__default__");
  }
  {
    logging::LogCapture capture;
    LessonGate strict(sink, checker, {.min_support = 5});
    EXPECT_TRUE(capture.records().empty());
  }
  sink->id = "";
  LessonGate gate(sink, checker);
  const std::vector<ViewRow> rows = {row({.id = "a", .reference_class = "A"}),
                                     row({.id = "b", .reference_class = "B"})};
  EXPECT_EQ(refusal([&] { testing::sync(gate.evaluate(error_lesson(), rows)); }),
            "lesson_id is '' on a promoted result: the id is the only handle a caller has on "
            "the record the gate just wrote");
  EXPECT_EQ(sink->calls.size(), 2u) << "the record was written before the refusal";
}

// The exit's worked example, then its edges one at a time.
TEST(QuarantineExit, WorkedExampleAndItsEdges) {
  const Timestamp written = at(11);
  const QuarantinedLesson lesson(
      {.id = "l-1", .tenant = "acme", .written_at = written, .founding_prediction_ids = {"P1"}});
  auto base = [&](std::string p4_class) {
    return std::vector<ViewRow>{
        row({.id = "P1", .hypothesis_set = "H", .settled = at(10)}),
        row({.id = "P2", .hypothesis_set = "H", .settled = at(12)}),
        row({.id = "P3", .reference_class = "A", .settled = at(12)}),
        row({.id = "P4", .reference_class = p4_class, .settled = at(12)}),
        row({.id = "P5", .kind = PredictionErrorKind::WRONG_EVIDENCE, .settled = at(12)}),
        unreadable()};
  };
  EXPECT_EQ(evaluate_quarantine_exit(lesson, base("A")),
            LessonPromotionResult({.lesson_id = "l-1",
                                   .reason = LessonPromotionReason::TOO_FEW_SUBSEQUENT_SUPPORTS,
                                   .error_kind = PredictionErrorKind::WRONG_HYPOTHESIS,
                                   .supporting_ids = {"P3", "P4"},
                                   .independent_support = 1,
                                   .predates_lesson = 1,
                                   .shares_a_founding_group = 1,
                                   .unreadable_views = 1}));
  const LessonPromotionResult promoted = evaluate_quarantine_exit(lesson, base("B"));
  EXPECT_TRUE(promoted.promoted());
  EXPECT_EQ(promoted.independent_support(), 2);
  EXPECT_EQ(promoted.source_reliability(), 0.5);

  auto reason = [&](const QuarantinedLesson& l, std::vector<ViewRow> rows) {
    return evaluate_quarantine_exit(l, rows).reason();
  };
  const QuarantinedLesson orphan({.id = "l-2", .tenant = "acme", .written_at = written});
  EXPECT_EQ(
      evaluate_quarantine_exit(orphan, std::vector<ViewRow>{unreadable(), row({.tenant = "x"})}),
      LessonPromotionResult({.lesson_id = "l-2",
                             .reason = LessonPromotionReason::NO_PROVENANCE,
                             .foreign_tenant_views = 1,
                             .unreadable_views = 1}));
  const QuarantinedLesson two({.id = "l-3",
                               .tenant = "acme",
                               .written_at = written,
                               .founding_prediction_ids = {"P1", "P2", "P1"}});
  EXPECT_EQ(reason(two, {row({.id = "P1"}), row({.id = "P2", .tenant = "other"})}),
            LessonPromotionReason::FOUNDING_KIND_UNRESOLVED);
  EXPECT_EQ(reason(two, {row({.id = "P1"}),
                         row({.id = "P2", .kind = PredictionErrorKind::WRONG_EVIDENCE})}),
            LessonPromotionReason::FOUNDING_KIND_UNRESOLVED);
  EXPECT_EQ(reason(two, {row({.id = "P1", .kind = PredictionErrorKind::UNKNOWN}),
                         row({.id = "P2", .kind = PredictionErrorKind::UNKNOWN})}),
            LessonPromotionReason::FOUNDING_KIND_UNRESOLVED);

  // Settled exactly at the write predates it; min_support 1 then promotes on one later view.
  const std::vector<ViewRow> edge = {
      row({.id = "P1", .settled = at(12)}), row({.id = "Q", .settled = written}),
      row({.id = "R", .settled = at(12)}), row({.id = "R", .settled = at(12)})};
  const LessonPromotionResult one = evaluate_quarantine_exit(lesson, edge, {.min_support = 1});
  EXPECT_TRUE(one.promoted());
  EXPECT_EQ(one.supporting_ids(), std::vector<std::string>{"R"});
  EXPECT_EQ(one.predates_lesson(), 1);
  EXPECT_EQ(one.shares_a_founding_group(), 1);

  // A naive settlement time matters only on a matching view.
  const std::vector<ViewRow> naive_elsewhere = {
      row({.id = "P1"}),
      row({.id = "p7", .kind = PredictionErrorKind::WRONG_EVIDENCE, .settled = at(12).as_naive()})};
  EXPECT_NO_THROW(evaluate_quarantine_exit(lesson, naive_elsewhere));
  const std::vector<ViewRow> naive_matching = {row({.id = "P1"}),
                                               row({.id = "p7", .settled = at(12).as_naive()})};
  EXPECT_EQ(refusal([&] { evaluate_quarantine_exit(lesson, naive_matching); }),
            "timezone-aware and naive datetimes cannot be compared, so no time rule can be "
            "applied to this mix: P1.settled_at is aware, lesson.written_at is aware, "
            "p7.settled_at is naive");
  EXPECT_EQ(refusal([&] {
              evaluate_quarantine_exit(lesson,
                                       std::vector<ViewRow>{row({.id = "P1", .settled = at(10)})},
                                       {.min_support = 0});
            }),
            "supporting_ids is empty on a promotion: the whole exit is a quorum, so a promotion "
            "nothing supports is the human door wearing the quorum's name");
}

}  // namespace
}  // namespace korvel::runtime::prediction
