#include "korvel/runtime/prediction/runtime.hpp"

#include <fmt/format.h>

#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/runtime/prediction/derivation.hpp"
#include "korvel/runtime/prediction/in_memory.hpp"
#include "korvel/runtime/prediction/internal/view_derivation.hpp"
#include "korvel/runtime/prediction/tenancy.hpp"
#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {
namespace {

// The longest horizon a store that does not persist accepts.
constexpr double NON_DURABLE_MAX_HORIZON_MS = 24.0 * 3600.0 * 1000.0;

std::string new_prediction_id() { return "pr_" + host::uuid4_hex().substr(0, 12); }

std::string seq_list(const std::vector<Evidence>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(rows[i].seq());
  }
  return out + "]";
}

}  // namespace

PredictionRuntime::PredictionRuntime(PredictionRuntimeOptions options)
    : store_(std::move(options.store)),
      comparators_(std::move(options.comparators)),
      clock_(std::move(options.clock)),
      due_default_limit_(options.due_default_limit) {
  if (due_default_limit_ && *due_default_limit_ < 1) {
    throw PredictionValidationError(fmt::format(
        "due_default_limit is {}: a queue bounded at fewer than one row can never be cleared. "
        "Pass None for unbounded",
        *due_default_limit_));
  }
  if (!store_) store_ = std::make_shared<InMemoryPredictionStore>();
  if (!comparators_)
    comparators_ = std::make_shared<const ComparatorRegistry>(builtin_comparators());
  // UTC without a zone: local time would step back at a DST change and turn overdue
  // predictions pending again.
  if (!clock_) clock_ = [] { return now_utc().as_naive(); };
}

async::Task<PredictionView> PredictionRuntime::predict(PredictionPlan plan, TenantOptions options) {
  const Timestamp now = clock_();
  if (!plan.falsifier) {
    throw PredictionValidationError(
        "plan.falsifier is None: a prediction without a falsifier names nothing that could "
        "settle it");
  }
  const std::string& comparator = plan.falsifier->comparator();
  if (comparator == Comparators::SEMANTIC) {
    throw PredictionValidationError(fmt::format(
        "the falsifier rule refuses comparator {} as a prediction's only settlement route: a "
        "semantic judgement may decide WHAT the verdict is, never WHETHER one may issue. Give "
        "this prediction a falsifier a non-model observer could settle",
        host::repr_string(comparator)));
  }
  comparators_->resolve(comparator);
  if (plan.opens_at) {
    require_comparable_datetimes(
        {{"clock()", now}, {"plan.horizon_at", plan.horizon_at}, {"plan.opens_at", plan.opens_at}});
  } else {
    require_comparable_datetimes({{"clock()", now}, {"plan.horizon_at", plan.horizon_at}});
  }
  if (!store_->durable() && plan.horizon_at.ms_since(now) > NON_DURABLE_MAX_HORIZON_MS) {
    throw PredictionValidationError(
        "store is not durable: a horizon beyond 1 day, 0:00:00 would be lost on restart, which "
        "is indistinguishable from 'nothing is due'");
  }
  Prediction prediction({
      .id = new_prediction_id(),
      .tenant = resolve_tenant(options.tenant),
      .question = std::move(plan.question),
      .hypothesis = std::move(plan.hypothesis),
      .falsifier = std::move(plan.falsifier),
      .assumptions = std::move(plan.assumptions),
      .basis = std::move(plan.basis),
      .stated_confidence = plan.stated_confidence,
      .opens_at = plan.opens_at.value_or(now),
      .horizon_at = plan.horizon_at,
      .created_at = now,
      .created_by = std::move(plan.created_by),
      .origin = plan.origin,
      .reference_class = std::move(plan.reference_class),
      .hypothesis_set = std::move(plan.hypothesis_set),
  });
  // A put replaces a record with the same id, and with it another prediction's standing over
  // that one's ledger: draw again until the id is free in this namespace.
  while (co_await store_->get(prediction.id(), {.tenant = options.tenant})) {
    PredictionFields fields = prediction.fields();
    fields.id = new_prediction_id();
    prediction = Prediction(std::move(fields));
  }
  co_await store_->put(prediction, {.tenant = options.tenant});
  co_return co_await view(prediction, options.tenant);
}

async::Task<PredictionView> PredictionRuntime::settle(std::string id, EvidenceInput input) {
  if (!input.confidence) input.confidence = 1.0;
  if (!input.source_type) input.source_type = "application";
  co_return co_await append(std::move(id), EvidenceGrade::CONFIRMED, std::move(input));
}

async::Task<PredictionView> PredictionRuntime::observe(std::string id, EvidenceInput input) {
  if (!input.confidence) input.confidence = 1.0;
  if (!input.source_type) input.source_type = "monitoring";
  co_return co_await append(std::move(id), EvidenceGrade::OBSERVED, std::move(input));
}

async::Task<PredictionView> PredictionRuntime::infer(std::string id, EvidenceInput input) {
  if (!input.confidence) input.confidence = 0.5;
  if (!input.source_type) input.source_type = "model";
  input.error_kind.reset();
  co_return co_await append(std::move(id), EvidenceGrade::INFERRED, std::move(input));
}

async::Task<Prediction> PredictionRuntime::require(std::string id,
                                                   std::optional<std::string> tenant) {
  std::optional<Prediction> found = co_await store_->get(id, {.tenant = tenant});
  if (!found) throw PredictionNotFoundError(not_found_message(id));
  co_return *std::move(found);
}

async::Task<PredictionView> PredictionRuntime::append(std::string id, EvidenceGrade grade,
                                                      EvidenceInput input) {
  const Prediction current = co_await require(id, input.tenant);
  if (current.abandoned_reason()) {
    throw PredictionValidationError(std::string(ABANDONED_APPEND_MESSAGE));
  }
  const Timestamp now = clock_();
  Evidence evidence({
      .seq = 0,
      .grade = grade,
      .observer = std::move(input.observer),
      .source_type = *input.source_type,
      .source_id = std::move(input.source_id),
      .content = std::move(input.actual),
      .observed_at = now,
      .event_at = input.event_at.value_or(now),
      .confidence = *input.confidence,
      .operation_id = std::move(input.operation_id),
      .error_kind = input.error_kind.value_or(PredictionErrorKind::UNKNOWN),
  });
  const std::int64_t seq =
      co_await store_->append_evidence(id, std::move(evidence), {.tenant = input.tenant});
  co_await check_operation_grade(id, seq, grade, input.tenant);
  std::vector<Evidence> ledger = co_await store_->list_evidence(id, {.tenant = input.tenant});
  const Prediction fresh = co_await require(id, input.tenant);
  co_return co_await view(fresh, input.tenant, std::move(ledger));
}

async::Task<void> PredictionRuntime::check_operation_grade(std::string id, std::int64_t seq,
                                                           EvidenceGrade grade,
                                                           std::optional<std::string> tenant) {
  const std::vector<Evidence> rows =
      co_await store_->list_evidence(id, {.after_seq = seq - 1, .limit = 1, .tenant = tenant});
  const Evidence* stored = nullptr;
  for (const Evidence& row : rows) {
    if (row.seq() == seq) {
      stored = &row;
      break;
    }
  }
  if (!stored) {
    throw PredictionStoreError(fmt::format(
        "store {} returned seq {} for evidence on prediction {}, then answered "
        "list_evidence(after_seq={}, limit=1) with {}. Both answers came from the same store and "
        "they cannot both be true, so nothing here can tell a write that landed from one that did "
        "not — and this check is what stops two evidence routes sharing one operation_id. A store "
        "that cannot show the row it just acknowledged is refused rather than assumed benign. This "
        "is a POINT lookup, so paging is not the explanation: `after_seq` must be applied before "
        "any cap the store imposes on itself.",
        host::type_ref_of(*store_).name(), seq, host::repr_string(id), seq - 1, seq_list(rows)));
  }
  if (stored->grade() == grade) co_return;
  throw PredictionValidationError(fmt::format(
      "operation_id {} on prediction {} already carries grade {}; this call stamps {}. One "
      "operation_id is one event, and two evidence routes are not one event — give the second "
      "observation its own operation_id.",
      host::repr_string(stored->operation_id()), host::repr_string(id),
      host::repr_string(host::to_string(stored->grade())),
      host::repr_string(host::to_string(grade))));
}

async::Task<ViewRow> PredictionRuntime::abandon(std::string id, std::string reason,
                                                TenantOptions options) {
  require_abandon_reason("abandon() reason", reason);
  const Timestamp now = clock_();
  AbandonGuard refuse_if_settled = [now](const Prediction& prediction,
                                         std::span<const Evidence> ledger) {
    PredictionStatus status;
    try {
      status = derive_status(prediction, ledger, now);
    } catch (const std::exception&) {
      return;  // a row whose status cannot be derived may still be withdrawn
    }
    if (status == PredictionStatus::SETTLED) {
      throw PredictionValidationError(
          "cannot abandon a prediction that has already settled: once the world has spoken the "
          "question may not be un-asked");
    }
  };
  const PredictionRow updated = co_await store_->abandon(
      id, std::move(reason), std::move(refuse_if_settled), {.tenant = options.tenant});
  if (const auto* unreadable = std::get_if<UnreadablePrediction>(&updated)) co_return *unreadable;
  const Prediction& withdrawn = std::get<Prediction>(updated);
  std::exception_ptr failure;
  try {
    co_return co_await view(withdrawn, options.tenant);
  } catch (const PredictionError&) {
    failure = std::current_exception();
  }
  co_return UnreadablePrediction{withdrawn, failure};
}

async::Task<PredictionView> PredictionRuntime::get(std::string id, TenantOptions options) {
  const Prediction prediction = co_await require(std::move(id), options.tenant);
  co_return co_await view(prediction, options.tenant);
}

async::Task<std::vector<ViewRow>> PredictionRuntime::views_of(
    std::vector<PredictionRow> rows, std::optional<std::string> tenant,
    std::function<bool(const PredictionView&)> keep) {
  std::vector<ViewRow> out;
  for (PredictionRow& row : rows) {
    if (auto* unreadable = std::get_if<UnreadablePrediction>(&row)) {
      out.emplace_back(std::move(*unreadable));
      continue;
    }
    const Prediction& prediction = std::get<Prediction>(row);
    std::exception_ptr failure;
    try {
      PredictionView derived = co_await view(prediction, tenant);
      if (keep(derived)) out.emplace_back(std::move(derived));
    } catch (const PredictionError&) {
      failure = std::current_exception();
    }
    if (failure) out.emplace_back(UnreadablePrediction{prediction, failure});
  }
  co_return out;
}

async::Task<std::vector<ViewRow>> PredictionRuntime::due(Timestamp before, RowListOptions options) {
  std::vector<PredictionRow> rows = co_await store_->list_due(before, {.tenant = options.tenant});
  std::vector<ViewRow> out =
      co_await views_of(std::move(rows), options.tenant, [](const PredictionView& v) {
        return v.status() != PredictionStatus::SETTLED && v.status() != PredictionStatus::ABANDONED;
      });
  co_return truncate_rows(out, options.limit ? options.limit : due_default_limit_);
}

async::Task<std::vector<Evidence>> PredictionRuntime::evidence(std::string id,
                                                               EvidenceListOptions options) {
  co_await require(id, options.tenant);
  co_return co_await store_->list_evidence(std::move(id), std::move(options));
}

async::Task<std::vector<ViewRow>> PredictionRuntime::list(std::optional<PredictionStatus> status,
                                                          RowListOptions options) {
  std::optional<PredictionStatus> fetch = status;
  if (status && *status != PredictionStatus::ABANDONED) fetch = PredictionStatus::PENDING;
  std::vector<PredictionRow> rows =
      co_await store_->list_by_status(fetch, {.tenant = options.tenant});
  std::vector<ViewRow> out = co_await views_of(
      std::move(rows), options.tenant,
      [status](const PredictionView& v) { return !status || v.status() == *status; });
  co_return truncate_rows(out, options.limit);
}

async::Task<PredictionView> PredictionRuntime::view(Prediction prediction,
                                                    std::optional<std::string> tenant,
                                                    std::optional<std::vector<Evidence>> ledger) {
  std::exception_ptr foreign;
  std::string described;
  try {
    co_return co_await derive_view(prediction, std::move(tenant), std::move(ledger));
  } catch (const PredictionError&) {
    throw;
  } catch (const std::exception& error) {
    foreign = std::current_exception();
    described =
        fmt::format("prediction {} cannot be derived: {}: {}", host::repr_string(prediction.id()),
                    host::class_name_of(error), error.what());
  }
  throw PredictionDerivationError(std::move(described), foreign);
}

async::Task<PredictionView> PredictionRuntime::derive_view(
    Prediction prediction, std::optional<std::string> tenant,
    std::optional<std::vector<Evidence>> ledger) {
  const Timestamp now = clock_();
  if (!ledger) ledger = co_await store_->list_evidence(prediction.id(), {.tenant = tenant});
  const std::shared_ptr<const Comparator> comparator =
      comparators_->resolve(prediction.falsifier().comparator());
  co_return internal::derive_view(prediction, *ledger, *comparator, now);
}

}  // namespace korvel::runtime::prediction
