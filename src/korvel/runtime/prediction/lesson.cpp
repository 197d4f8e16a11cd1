#include "korvel/runtime/prediction/lesson.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/prediction/internal/support.hpp"
#include "korvel/runtime/prediction/tenancy.hpp"
#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {
namespace {

[[noreturn]] void refuse(std::string message) {
  throw PredictionValidationError(std::move(message));
}

std::string optional_text_repr(const std::optional<std::string>& value) {
  return value ? host::repr_string(*value) : std::string("None");
}

std::string optional_kind_repr(const std::optional<PredictionErrorKind>& kind) {
  return kind ? host::enum_repr(*kind) : std::string("None");
}

template <class E>
std::string value_repr(E member) {
  return host::repr_string(host::to_string(member));
}

LessonCandidateFields checked(LessonCandidateFields f) {
  if (f.lesson.empty()) {
    refuse(
        "lesson is '': a lesson with no text is a memory record with no content and a "
        "provenance trail pointing at nothing");
  }
  resolve_tenant(f.tenant);
  if (f.subject == LessonSubject::ERROR) {
    if (!f.error_kind) {
      refuse(
          "error_kind is None: an ERROR lesson is matched against the kind its supporting "
          "predictions carry, so without a real PredictionErrorKind member the quorum rule has "
          "no key to count on");
    }
  } else if (f.error_kind) {
    refuse(fmt::format(
        "error_kind is {} on a SUCCESS lesson: the success arm counts CORRECT verdicts, so this "
        "value would be written by the caller and read by nothing",
        host::enum_repr(*f.error_kind)));
  }
  return f;
}

QuarantinedLessonFields checked(QuarantinedLessonFields f) {
  if (f.id.empty()) {
    refuse(
        "lesson id is '': the id is the only handle the caller has on the record it would be "
        "asked to promote");
  }
  resolve_tenant(f.tenant);
  for (const std::string& id : f.founding_prediction_ids) {
    if (id.empty()) {
      refuse(
          "founding_prediction_ids contains '': a provenance entry that names nothing excludes "
          "nothing");
    }
  }
  return f;
}

LessonPromotionResultFields checked(LessonPromotionResultFields f) {
  if (f.lesson_id.empty()) refuse("lesson_id is '': a result about no record");
  if (f.promoted) {
    if (f.reason != LessonPromotionReason::PROMOTED) {
      refuse(fmt::format("promoted with reason {}: a promotion has exactly one reason",
                         value_repr(f.reason)));
    }
    if (f.supporting_ids.empty()) {
      refuse(
          "supporting_ids is empty on a promotion: the whole exit is a quorum, so a promotion "
          "nothing supports is the human door wearing the quorum's name");
    }
    if (!f.error_kind || is_unclassified(*f.error_kind)) {
      refuse(fmt::format(
          "promoted on error_kind {}: a catch-all that is also the matching key is not a "
          "catch-all (the quorum rule), so it can never carry a quorum",
          optional_kind_repr(f.error_kind)));
    }
    require_probability("source_reliability", f.source_reliability);
  } else {
    if (f.reason == LessonPromotionReason::PROMOTED) {
      refuse("reason is 'promoted' on a result that did not promote");
    }
    if (f.source_reliability) {
      refuse(fmt::format("source_reliability is {} on a refusal: nothing was written",
                         host::repr_float(*f.source_reliability)));
    }
  }
  require_count("independent_support", f.independent_support);
  require_count("predates_lesson", f.predates_lesson);
  require_count("shares_a_founding_group", f.shares_a_founding_group);
  require_count("foreign_tenant_views", f.foreign_tenant_views);
  require_count("unreadable_views", f.unreadable_views);
  return f;
}

LessonGateResultFields checked(LessonGateResultFields f) {
  if (f.promoted) {
    if (f.reason != LessonGateReason::PROMOTED) {
      refuse(fmt::format("promoted with reason {}: a promotion has exactly one reason",
                         value_repr(f.reason)));
    }
    if (!f.lesson_id || f.lesson_id->empty()) {
      refuse(fmt::format(
          "lesson_id is {} on a promoted result: the id is the only handle a caller has on the "
          "record the gate just wrote",
          optional_text_repr(f.lesson_id)));
    }
    if (f.supporting_ids.empty()) {
      refuse(
          "supporting_ids is empty on a promoted result: the gate makes provenance mandatory, "
          "so a promotion with no supporting prediction is a lesson from nowhere");
    }
    require_probability("source_reliability", f.source_reliability);
  } else {
    if (f.reason == LessonGateReason::PROMOTED) {
      refuse("reason is 'promoted' on a result that did not promote");
    }
    if (f.lesson_id) {
      refuse(fmt::format(
          "lesson_id is {} on a refusal: nothing was written, so there is no record to name",
          host::repr_string(*f.lesson_id)));
    }
    if (f.source_reliability) {
      refuse(fmt::format("source_reliability is {} on a refusal: nothing was written",
                         host::repr_float(*f.source_reliability)));
    }
  }
  require_count("independent_support", f.independent_support);
  require_count("foreign_tenant_views", f.foreign_tenant_views);
  require_count("unreadable_views", f.unreadable_views);
  if (f.reason == LessonGateReason::CONTRADICTS_VALIDATED_LESSON &&
      (!f.contradiction || f.contradiction->strength() != EvidenceStrength::STRONG)) {
    refuse(fmt::format(
        "refused as {} on {} evidence: only a VALIDATED or CONFIRMED source may block a "
        "promotion (the veto rule). A quarantined claim that could veto would be one poisoned "
        "write blocking every correction to itself",
        value_repr(f.reason),
        f.contradiction ? host::to_string(f.contradiction->strength()) : std::string("no")));
  }
  return f;
}

// The distinct prediction ids of `views`, ascending by code point.
std::vector<std::string> distinct_ids(const std::vector<const PredictionView*>& views) {
  std::set<std::string> ids;
  for (const PredictionView* view : views) ids.insert(view->prediction().id());
  return {ids.begin(), ids.end()};
}

}  // namespace

void require_count(std::string_view name, std::int64_t value) {
  if (value < 0) refuse(fmt::format("{} is {}: a count cannot be negative", name, value));
}

void require_probability(std::string_view name, std::optional<double> value) {
  if (!value) refuse(fmt::format("{} is a NoneType (None), not a number", name));
  const double p = *value;
  if (!std::isfinite(p)) {
    refuse(fmt::format(
        "{} {} is not finite: it is what the memory trust gate scores the lesson on, and nan "
        "compares false against every threshold — so the lesson would be neither quarantined "
        "nor trusted, silently",
        name, host::repr_float(p)));
  }
  if (!(p >= 0.0 && p <= 1.0)) {
    refuse(
        fmt::format("{} is {}: outside [0.0, 1.0], so it is a trust claim no threshold can act on",
                    name, host::repr_float(p)));
  }
}

LessonCandidate::LessonCandidate(LessonCandidateFields fields)
    : RecordHandle(checked(std::move(fields))) {}
std::string LessonCandidate::repr() const {
  return internal::named_repr("LessonCandidate", fields());
}

QuarantinedLesson::QuarantinedLesson(QuarantinedLessonFields fields)
    : RecordHandle(checked(std::move(fields))) {}
std::string QuarantinedLesson::repr() const {
  return internal::named_repr("QuarantinedLesson", fields());
}

LessonPromotionResult::LessonPromotionResult(LessonPromotionResultFields fields)
    : RecordHandle(checked(std::move(fields))) {}
std::string LessonPromotionResult::repr() const {
  return internal::named_repr("LessonPromotionResult", fields());
}

LessonGateResult::LessonGateResult(LessonGateResultFields fields)
    : RecordHandle(checked(std::move(fields))) {}
std::string LessonGateResult::repr() const {
  return internal::named_repr("LessonGateResult", fields());
}

LessonGate::LessonGate(std::shared_ptr<LessonSink> sink,
                       std::shared_ptr<ContradictionChecker> checker, LessonGateOptions options)
    : sink_(std::move(sink)), checker_(std::move(checker)), min_support_(options.min_support) {
  if (!sink_) refuse("sink is None: the gate has nowhere to write a lesson that passes");
  if (!checker_) refuse("checker is None: the gate cannot ask whether a lesson is opposed");
  if (min_support_ < 1) {
    refuse(fmt::format(
        "min_support is {}: a quorum of fewer than one prediction promotes a lesson nothing "
        "supports",
        min_support_));
  }
  if (min_support_ < DEFAULT_LESSON_MIN_SUPPORT) {
    logging::get_named_logger(std::string(LESSON_LOGGER_NAME))
        ->warning(fmt::format(
            "LessonGate built with min_support={} (the quorum rule says {}): the anti-poisoning "
            "quorum is disabled — a single settled prediction can now promote a lesson",
            min_support_, DEFAULT_LESSON_MIN_SUPPORT));
  }
}

async::Task<LessonGateResult> LessonGate::evaluate(LessonCandidate candidate,
                                                   std::vector<ViewRow> views) const {
  const internal::ViewSplit split = internal::partition_views(views);
  const std::string ns = resolve_tenant(candidate.tenant());
  const std::vector<const PredictionView*> mine = internal::in_namespace(split.readable, ns);
  const auto foreign = static_cast<std::int64_t>(split.readable.size() - mine.size());
  const auto unreadable = static_cast<std::int64_t>(split.unreadable.size());
  auto refusal = [&](LessonGateReason reason, std::vector<std::string> supporting = {},
                     std::int64_t independent = 0,
                     std::optional<ContradictionEvidence> contradiction = std::nullopt) {
    return LessonGateResult({.promoted = false,
                             .reason = reason,
                             .supporting_ids = std::move(supporting),
                             .independent_support = independent,
                             .foreign_tenant_views = foreign,
                             .unreadable_views = unreadable,
                             .contradiction = std::move(contradiction)});
  };

  std::vector<const PredictionView*> settled;
  for (const PredictionView* view : mine) {
    if (view->status() == PredictionStatus::SETTLED && settles(view->highest_grade())) {
      settled.push_back(view);
    }
  }
  if (settled.empty()) co_return refusal(LessonGateReason::NO_SETTLED_SUPPORT);

  std::vector<const PredictionView*> matching;
  LessonCategory category{};
  switch (candidate.subject()) {
    case LessonSubject::ERROR: {
      const PredictionErrorKind kind = candidate.error_kind().value();
      if (is_unclassified(kind)) co_return refusal(LessonGateReason::ERROR_KIND_UNCLASSIFIED);
      for (const PredictionView* view : settled) {
        if (view->error_kind() == kind) matching.push_back(view);
      }
      category = LessonCategory::PLANNING_ERROR;
      break;
    }
    case LessonSubject::SUCCESS:
      for (const PredictionView* view : settled) {
        if (view->verdict() == Verdict::CORRECT &&
            view->error_kind() != PredictionErrorKind::RIGHT_FOR_WRONG_REASON) {
          matching.push_back(view);
        }
      }
      category = LessonCategory::SUCCESS;
      break;
    default:
      refuse(fmt::format(
          "subject {} is a LessonSubject this gate has no arm for: the quorum rule counts "
          "something different for each arm, so there is no safe default",
          host::enum_repr(candidate.subject())));
  }

  std::vector<std::string> supporting = distinct_ids(matching);
  const std::int64_t independent = internal::independent_support(matching);
  if (independent < min_support_) {
    co_return refusal(LessonGateReason::TOO_FEW_INDEPENDENT_SUPPORTS, std::move(supporting),
                      independent);
  }

  ContradictionEvidence evidence = co_await checker_->check(candidate.lesson(), ns);
  switch (evidence.verdict()) {
    case ContradictionVerdict::OPPOSED: {
      if (evidence.strength() == EvidenceStrength::STRONG) {
        co_return refusal(LessonGateReason::CONTRADICTS_VALIDATED_LESSON, std::move(supporting),
                          independent, std::move(evidence));
      }
      if (!evidence.unevaluated().empty()) {
        co_return refusal(LessonGateReason::CONTRADICTION_NOT_EVALUATED, std::move(supporting),
                          independent, std::move(evidence));
      }
      break;  // weak opposition alone never blocks
    }
    case ContradictionVerdict::NOT_EVALUATED: {
      co_return refusal(LessonGateReason::CONTRADICTION_NOT_EVALUATED, std::move(supporting),
                        independent, std::move(evidence));
    }
    case ContradictionVerdict::PASSED:
      break;
    default: {
      co_return refusal(LessonGateReason::CONTRADICTION_VERDICT_UNRECOGNISED, std::move(supporting),
                        independent, std::move(evidence));
    }
  }

  std::string lesson_id = co_await sink_->record(
      candidate.lesson(), host::to_string(category), ns,
      {.derived_from = supporting, .source_reliability = QUARANTINE_RELIABILITY});
  co_return LessonGateResult({.promoted = true,
                              .reason = LessonGateReason::PROMOTED,
                              .supporting_ids = std::move(supporting),
                              .lesson_id = std::move(lesson_id),
                              .source_reliability = QUARANTINE_RELIABILITY,
                              .independent_support = independent,
                              .foreign_tenant_views = foreign,
                              .unreadable_views = unreadable,
                              .contradiction = std::move(evidence)});
}

LessonPromotionResult evaluate_quarantine_exit(const QuarantinedLesson& lesson,
                                               std::span<const ViewRow> views,
                                               QuarantineExitOptions options) {
  const internal::ViewSplit split = internal::partition_views(views);
  const std::string ns = resolve_tenant(lesson.tenant());
  const std::vector<const PredictionView*> mine = internal::in_namespace(split.readable, ns);
  const auto foreign = static_cast<std::int64_t>(split.readable.size() - mine.size());
  const auto unreadable = static_cast<std::int64_t>(split.unreadable.size());
  auto refusal = [&](LessonPromotionReason reason,
                     std::optional<PredictionErrorKind> kind = std::nullopt,
                     std::vector<std::string> supporting = {}, std::int64_t independent = 0,
                     std::int64_t predates = 0, std::int64_t shared = 0) {
    return LessonPromotionResult({.lesson_id = lesson.id(),
                                  .promoted = false,
                                  .reason = reason,
                                  .error_kind = kind,
                                  .supporting_ids = std::move(supporting),
                                  .independent_support = independent,
                                  .predates_lesson = predates,
                                  .shares_a_founding_group = shared,
                                  .foreign_tenant_views = foreign,
                                  .unreadable_views = unreadable});
  };

  const std::set<std::string> founding_ids(lesson.founding_prediction_ids().begin(),
                                           lesson.founding_prediction_ids().end());
  if (founding_ids.empty()) return refusal(LessonPromotionReason::NO_PROVENANCE);

  host::HashMap<std::string_view, const PredictionView*> by_id;
  for (const PredictionView* view : mine) by_id[view->prediction().id()] = view;
  std::vector<const PredictionView*> founding;
  for (const std::string& id : founding_ids) {
    if (auto found = by_id.find(id); found != by_id.end()) founding.push_back(found->second);
  }
  if (founding.size() < founding_ids.size()) {
    return refusal(LessonPromotionReason::FOUNDING_KIND_UNRESOLVED);
  }
  std::set<PredictionErrorKind> kinds;
  for (const PredictionView* view : founding) kinds.insert(view->error_kind());
  if (kinds.size() != 1 || is_unclassified(*kinds.begin())) {
    return refusal(LessonPromotionReason::FOUNDING_KIND_UNRESOLVED);
  }
  const PredictionErrorKind kind = *kinds.begin();
  std::set<internal::IndependenceGroup> founding_groups;
  for (const PredictionView* view : founding) {
    founding_groups.insert(internal::independence_group(*view));
  }

  std::vector<const PredictionView*> matching;
  for (const PredictionView* view : mine) {
    if (view->error_kind() == kind && view->status() == PredictionStatus::SETTLED &&
        settles(view->highest_grade())) {
      matching.push_back(view);
    }
  }

  std::vector<std::string> time_names;
  std::vector<NamedTime> times{{"lesson.written_at", lesson.written_at()}};
  time_names.reserve(matching.size());
  for (const PredictionView* view : matching) {
    if (view->settled_at()) time_names.push_back(view->prediction().id() + ".settled_at");
  }
  std::size_t named = 0;
  for (const PredictionView* view : matching) {
    if (view->settled_at()) times.push_back({time_names[named++], view->settled_at()});
  }
  require_comparable_datetimes(times);

  std::vector<const PredictionView*> subsequent;
  for (const PredictionView* view : matching) {
    if (view->settled_at() && *view->settled_at() > lesson.written_at()) {
      subsequent.push_back(view);
    }
  }
  const auto predates = static_cast<std::int64_t>(matching.size() - subsequent.size());
  std::vector<const PredictionView*> fresh;
  for (const PredictionView* view : subsequent) {
    if (!founding_groups.contains(internal::independence_group(*view))) fresh.push_back(view);
  }
  const auto shared = static_cast<std::int64_t>(subsequent.size() - fresh.size());
  std::vector<std::string> supporting = distinct_ids(fresh);
  const std::int64_t count = internal::independent_support(fresh);
  if (count < options.min_support) {
    return refusal(LessonPromotionReason::TOO_FEW_SUBSEQUENT_SUPPORTS, kind, std::move(supporting),
                   count, predates, shared);
  }
  return LessonPromotionResult({.lesson_id = lesson.id(),
                                .promoted = true,
                                .reason = LessonPromotionReason::PROMOTED,
                                .error_kind = kind,
                                .supporting_ids = std::move(supporting),
                                .independent_support = count,
                                .predates_lesson = predates,
                                .shares_a_founding_group = shared,
                                .foreign_tenant_views = foreign,
                                .unreadable_views = unreadable,
                                .source_reliability = PROMOTED_RELIABILITY});
}

}  // namespace korvel::runtime::prediction
