// The prediction service: record a falsifiable prediction, append graded evidence to it,
// withdraw it, and read it back.
//
// Nothing describing a prediction's state is kept: every answer is a `PredictionView` derived
// afresh from the stored record, its whole ledger and one reading of the clock. The store is the
// only record; the runtime takes no lock and keeps nothing between calls.
//
//   PredictionRuntime runtime;  // an in-process store, the built-in comparators, UTC
//   PredictionView made = co_await runtime.predict({
//       .question = "Will the deploy pass?", .hypothesis = "It passes",
//       .falsifier = Falsifier({.comparator = "exact", .expected_outcome = "pass",
//                               .required_source_types = {"ci"}}),
//       .horizon_at = soon, .created_by = "planner",
//       .basis = {BasisRef({.source_type = "ticket", .source_id = "T-1"})}});
//   co_await runtime.observe(made.prediction().id(),
//                            {.actual = "pass", .observer = "ci-bot", .operation_id = "run-7",
//                             .source_type = "ci"});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/prediction/comparators.hpp"
#include "korvel/runtime/prediction/store.hpp"
#include "korvel/runtime/prediction/view.hpp"

namespace korvel::runtime::prediction {

// What a caller describes to make a prediction; checked when `predict` builds the record.
struct PredictionPlan {
  std::string question{};
  std::string hypothesis{};
  std::optional<Falsifier> falsifier{};
  Timestamp horizon_at{};
  std::string created_by{};
  std::optional<double> stated_confidence{};
  // Absent: the moment of creation.
  std::optional<Timestamp> opens_at{};
  std::vector<std::string> assumptions{};
  std::vector<BasisRef> basis{};
  std::optional<std::string> reference_class{};
  std::optional<std::string> hypothesis_set{};
  PredictionOrigin origin = PredictionOrigin::REASONING;
  bool operator==(const PredictionPlan&) const = default;
};

// One observation appended by `settle`, `observe` or `infer`; absent fields take the
// operation's defaults.
struct EvidenceInput {
  std::string actual{};
  std::string observer{};
  std::string operation_id{};
  // Absent: the clock reading that stamps observed_at.
  std::optional<Timestamp> event_at{};
  std::optional<double> confidence{};
  std::optional<std::string> source_type{};
  std::string source_id{};
  // Ignored by `infer`, whose rows always carry UNKNOWN.
  std::optional<PredictionErrorKind> error_kind{};
  std::optional<std::string> tenant{};
};

struct PredictionRuntimeOptions {
  // Default: a new in-process store.
  std::shared_ptr<PredictionStore> store{};
  // Default: the built-in comparators.
  std::shared_ptr<const ComparatorRegistry> comparators{};
  // Default: UTC without a zone (naive), so plans carry naive times.
  std::function<Timestamp()> clock{};
  // The cap `due` applies when its caller gives none: at least 1, or absent for none.
  std::optional<std::int64_t> due_default_limit{};
};

class PredictionRuntime {
 public:
  // Raises PredictionValidationError for a due_default_limit below 1.
  explicit PredictionRuntime(PredictionRuntimeOptions options = {});

  // Files a new prediction and answers its view. Refuses, in order: a semantic falsifier, an
  // unregistered comparator, times that mix aware and naive, a horizon more than a day away on
  // a store that is not durable, a refused tenant, and any field the record refuses.
  async::Task<PredictionView> predict(PredictionPlan plan, TenantOptions options = {});

  // Append CONFIRMED (confidence 1.0, source "application"), OBSERVED (1.0, "monitoring") or
  // INFERRED (0.5, "model") evidence and answer the new view. A repeated operation id writes
  // nothing; one operation id under two grades is refused.
  async::Task<PredictionView> settle(std::string id, EvidenceInput input);
  async::Task<PredictionView> observe(std::string id, EvidenceInput input);
  async::Task<PredictionView> infer(std::string id, EvidenceInput input);

  // Withdraws a prediction that has not settled and answers its view (or, when the view cannot
  // be derived, the withdrawn prediction with the error).
  async::Task<ViewRow> abandon(std::string id, std::string reason, TenantOptions options = {});

  // The view of one prediction. PredictionNotFoundError when the namespace lacks it.
  async::Task<PredictionView> get(std::string id, TenantOptions options = {});
  // The pending and overdue views of the predictions due by `before`, unreadable ones first,
  // cut to the limit (or the default cap).
  async::Task<std::vector<ViewRow>> due(Timestamp before, RowListOptions options = {});
  // The raw ledger of a prediction the namespace holds.
  async::Task<std::vector<Evidence>> evidence(std::string id, EvidenceListOptions options = {});
  // The views of the given derived status (all when absent), unreadable ones first, cut to the
  // limit.
  async::Task<std::vector<ViewRow>> list(std::optional<PredictionStatus> status = std::nullopt,
                                         RowListOptions options = {});

  const std::shared_ptr<PredictionStore>& store() const noexcept { return store_; }

 private:
  async::Task<Prediction> require(std::string id, std::optional<std::string> tenant);
  async::Task<PredictionView> append(std::string id, EvidenceGrade grade, EvidenceInput input);
  async::Task<void> check_operation_grade(std::string id, std::int64_t seq, EvidenceGrade grade,
                                          std::optional<std::string> tenant);
  async::Task<PredictionView> view(Prediction prediction, std::optional<std::string> tenant,
                                   std::optional<std::vector<Evidence>> ledger = std::nullopt);
  async::Task<PredictionView> derive_view(Prediction prediction, std::optional<std::string> tenant,
                                          std::optional<std::vector<Evidence>> ledger);
  async::Task<std::vector<ViewRow>> views_of(std::vector<PredictionRow> rows,
                                             std::optional<std::string> tenant,
                                             std::function<bool(const PredictionView&)> keep);

  std::shared_ptr<PredictionStore> store_;
  std::shared_ptr<const ComparatorRegistry> comparators_;
  std::function<Timestamp()> clock_;
  std::optional<std::int64_t> due_default_limit_;
};

}  // namespace korvel::runtime::prediction
