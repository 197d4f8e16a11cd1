#include "korvel/runtime/prediction/in_memory.hpp"

#include <algorithm>

#include "korvel/runtime/prediction/tenancy.hpp"

namespace korvel::runtime::prediction {
namespace {

void sort_by_creation(std::vector<Prediction>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Prediction& a, const Prediction& b) {
    return chronological_key(a.created_at()) < chronological_key(b.created_at());
  });
}

std::vector<PredictionRow> as_rows(std::vector<Prediction> predictions) {
  return {std::make_move_iterator(predictions.begin()), std::make_move_iterator(predictions.end())};
}

}  // namespace

InMemoryPredictionStore::Bucket& InMemoryPredictionStore::open(
    const std::optional<std::string>& tenant) {
  return buckets_[resolve_tenant(tenant)];
}

InMemoryPredictionStore::Bucket* InMemoryPredictionStore::read(
    const std::optional<std::string>& tenant) {
  const auto found = buckets_.find(resolve_tenant(tenant));
  return found == buckets_.end() ? nullptr : &found->second;
}

async::Task<void> InMemoryPredictionStore::do_put(Prediction prediction,
                                                  std::optional<std::string> tenant) {
  {
    std::lock_guard lock(mutex_);
    open(tenant).predictions.insert_or_assign(prediction.id(), std::move(prediction));
  }
  co_return;
}

async::Task<std::optional<Prediction>> InMemoryPredictionStore::do_get(
    std::string id, std::optional<std::string> tenant) {
  std::optional<Prediction> found;
  {
    std::lock_guard lock(mutex_);
    if (Bucket* bucket = read(tenant)) {
      if (const Prediction* record = bucket->predictions.get(id)) found = *record;
    }
  }
  co_return found;
}

async::Task<std::vector<PredictionRow>> InMemoryPredictionStore::do_list_by_status(
    std::optional<PredictionStatus> status, RowListOptions options) {
  std::vector<Prediction> rows;
  {
    std::lock_guard lock(mutex_);
    if (Bucket* bucket = read(options.tenant)) {
      for (const auto& [id, record] : bucket->predictions) {
        const bool abandoned = record.abandoned_reason().has_value();
        if (!status || abandoned == (*status == PredictionStatus::ABANDONED)) {
          rows.push_back(record);
        }
      }
    }
  }
  sort_by_creation(rows);
  co_return truncate_rows(as_rows(std::move(rows)), options.limit);
}

async::Task<PredictionRow> InMemoryPredictionStore::do_abandon(std::string id, std::string reason,
                                                               AbandonGuard guard,
                                                               std::optional<std::string> tenant) {
  std::optional<Prediction> withdrawn;
  {
    std::lock_guard lock(mutex_);
    Bucket* bucket = read(tenant);
    Prediction* record = bucket ? bucket->predictions.get(id) : nullptr;
    if (!record) throw PredictionNotFoundError(not_found_message(id));
    static const std::vector<Evidence> no_evidence;
    const auto ledger = bucket->evidence.find(id);
    guard(*record, ledger == bucket->evidence.end() ? no_evidence : ledger->second);
    withdrawn = stamp_abandoned(*record, std::move(reason));
    *record = *withdrawn;
  }
  co_return *std::move(withdrawn);
}

async::Task<std::vector<PredictionRow>> InMemoryPredictionStore::do_list_due(
    Timestamp before, RowListOptions options) {
  std::vector<PredictionRow> open_rows;
  {
    std::lock_guard lock(mutex_);
    if (Bucket* bucket = read(options.tenant)) {
      for (const auto& [id, record] : bucket->predictions) {
        if (!record.abandoned_reason()) open_rows.emplace_back(record);
      }
    }
  }
  auto [due, unreadable] = partition_due(open_rows, before);
  std::vector<PredictionRow> rows = as_rows(std::move(due));
  rows.insert(rows.end(), std::make_move_iterator(unreadable.begin()),
              std::make_move_iterator(unreadable.end()));
  co_return truncate_rows(rows, options.limit);
}

async::Task<std::int64_t> InMemoryPredictionStore::do_append_evidence(
    std::string id, Evidence evidence, std::optional<std::string> tenant) {
  std::int64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    Bucket* bucket = read(tenant);
    const Prediction* record = bucket ? bucket->predictions.get(id) : nullptr;
    if (!record) throw PredictionNotFoundError(not_found_message(id));
    if (record->abandoned_reason()) {
      throw PredictionValidationError(std::string(ABANDONED_APPEND_MESSAGE));
    }
    auto& seen = bucket->seen_ops[id];
    if (const auto earlier = seen.find(evidence.operation_id()); earlier != seen.end()) {
      seq = earlier->second;
    } else {
      Evidence filed = evidence.with_seq(bucket->next_seq + 1);
      bucket->next_seq = filed.seq();
      seq = filed.seq();
      seen.emplace(filed.operation_id(), seq);
      bucket->evidence[id].push_back(std::move(filed));
    }
  }
  co_return seq;
}

async::Task<std::vector<Evidence>> InMemoryPredictionStore::do_list_evidence(
    std::string id, EvidenceListOptions options) {
  std::vector<Evidence> rows;
  {
    std::lock_guard lock(mutex_);
    if (Bucket* bucket = read(options.tenant)) {
      if (const auto ledger = bucket->evidence.find(id); ledger != bucket->evidence.end()) {
        rows = ledger->second;
      }
    }
  }
  if (options.after_seq) {
    std::erase_if(rows, [&](const Evidence& e) { return e.seq() <= *options.after_seq; });
  }
  if (options.limit && static_cast<std::size_t>(*options.limit) < rows.size()) {
    rows.erase(rows.begin() + *options.limit, rows.end());
  }
  co_return rows;
}

async::Task<std::vector<std::string>> InMemoryPredictionStore::do_namespaces() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, bucket] : buckets_) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  co_return names;
}

}  // namespace korvel::runtime::prediction
