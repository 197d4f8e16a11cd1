#include "korvel/memory/pipeline/store.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/contradiction.hpp"
#include "korvel/memory/pipeline/internal/archive_stored.hpp"
#include "korvel/memory/pipeline/internal/once_set.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"
#include "korvel/memory/trust.hpp"

namespace korvel::memory::pipeline {
namespace {

internal::OnceSet& warned_profile_ttl() {
  static internal::OnceSet set;
  return set;
}
internal::OnceSet& warned_unfitted() {
  static internal::OnceSet set;
  return set;
}
internal::OnceSet& warned_degenerate() {
  static internal::OnceSet set;
  return set;
}

void warn(const std::string& message) {
  logging::get_named_logger("korvel.memory.pipeline.store")->warning(message);
}

void warn_profile_ttl(MemoryType memory_type, std::int64_t ttl) {
  const std::string name = to_string(memory_type);
  if (!warned_profile_ttl().first(name)) return;
  warn(host::percent_format(
      "memory_type=%r carries a default expiry of %d seconds and no `ttl` was passed, so this "
      "record \u2014 and every %r record stored the same way \u2014 will disappear from search() "
      "and list() after that. Pass an explicit `ttl` to choose the lifetime, `ttl=0` is not a way "
      "to disable it, and `memory_type='fact'` is the type that never expires. Reported once per "
      "type per process; the record was stored.",
      {Value(name), Value(ttl), Value(name)}));
}

}  // namespace

StorePipeline::StorePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                             std::shared_ptr<RecordIntelligence> intelligence,
                             StorePipelineOptions options)
    : write_repo_(std::move(write_repo)),
      intelligence_(std::move(intelligence)),
      options_(std::move(options)) {
  if (!options_.access_policy) options_.access_policy = std::make_shared<MemoryAccessPolicy>();
  options_.record_locks = RecordLocks::of_scope(std::move(options_.record_locks),
                                                LockScope::MEMORY_RECORD, "record_locks");
  if (!options_.read_repo) options_.contradiction_detection = false;
  if (!options_.trust_thresholds.is_object() || options_.trust_thresholds.empty()) {
    options_.trust_thresholds = Value::object();
  }
}

bool StorePipeline::trust_gate_armed() const { return gate_is_armed(options_.trust_thresholds); }

async::Task<PipelineResult> StorePipeline::execute(const PipelineRequest& request) {
  try {
    co_return co_await store(internal::request_of<StoreRequest>(request, name()));
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
}

async::Task<PipelineResult> StorePipeline::store(const StoreRequest& request) {
  if (!request.record) throw ValueError("StoreRequest.record is required");
  RecordPtr record = request.record;
  record->lifecycle = LifecycleState::CREATED;
  if (options_.pii) mask_record_text(*record, *options_.pii);

  std::optional<MemoryScope> scope = request.scope;
  if (!scope && options_.default_max_records && !record->tenant.empty()) {
    scope = MemoryScope{.tenant_id = record->tenant, .max_memories = options_.default_max_records};
  }
  if (options_.quota_enforcer && scope) co_await options_.quota_enforcer->check_quota(*scope);

  internal::validate_record(*record);
  internal::check_tenant_match(*record, request.context, "store");
  // Judged before anything is spent on the record: a refused replacement is neither scored nor
  // embedded, and is refused whatever the embedder would have answered.
  const bool judges_replacement = options_.read_repo && request.context;
  if (judges_replacement) co_await check_replacement(*record, *request.context);

  score(*record);
  apply_trust_gate(*record);
  co_await embed(*record);
  std::vector<Superseded> superseded;
  if (options_.contradiction_detection) superseded = co_await find_contradicted(*record, request);

  {
    // Held from the check of the stored record to the write: a record of this id stored while
    // this one was embedded is judged again before it is replaced, and a read-change-write of it
    // in progress lands before this write, never after. Released before the archive, which takes
    // the older records' locks.
    const RecordLocks::Held held = co_await options_.record_locks->hold(record->tenant, record->id);
    if (judges_replacement) co_await check_replacement(*record, *request.context);
    // The early check spares a full tenant the scoring and the embedding; the count that decides
    // is the one taken with the write, which no store issued beside this one can pass.
    if (const auto limit = quota_limit(scope, *record)) {
      co_await write_repo_->store_within_quota(*record, *limit);
    } else {
      co_await write_repo_->store(*record);
    }
  }
  // The new record is stored: whatever follows is logged, never reported as a failed write that
  // a caller would retry.
  if (!superseded.empty()) co_await archive_contradicted(std::move(superseded), *record);
  add_to_graph(*record);
  co_return PipelineResult::ok(record, {{"version", record->version}});
}

std::optional<std::int64_t> StorePipeline::quota_limit(const std::optional<MemoryScope>& scope,
                                                       const MemoryRecord& record) const {
  if (!options_.quota_enforcer || !scope || !scope->max_memories) return std::nullopt;
  // A scope of another tenant was judged by its own count above; the write cannot count it.
  if (scope->tenant_id != record.tenant) return std::nullopt;
  return scope->max_memories;
}

async::Task<void> StorePipeline::check_replacement(const MemoryRecord& record,
                                                   const TenantContext& context) {
  backend::RecordRef stored = co_await options_.read_repo->get(record.id, context.tenant_id);
  if (stored) {
    internal::require_permission(*options_.access_policy, MemoryOperation::STORE, *stored, context,
                                 record.id);
  }
}

void StorePipeline::score(MemoryRecord& record) const {
  const std::optional<std::int64_t> default_ttl = internal::rescore(record, *intelligence_);
  if (default_ttl) warn_profile_ttl(record.memory_type, *default_ttl);
}

void StorePipeline::apply_trust_gate(MemoryRecord& record) const {
  // The report reads the caller's own stamp, which the gate then overwrites.
  report_supplied_stamp(record, trust_gate_armed(), {.route = "store()"});
  memory::apply_trust_gate(record, options_.trust_thresholds);
}

async::Task<void> StorePipeline::embed(MemoryRecord& record) {
  const auto& embedder = options_.embedder;
  if (!embedder || (record.embedding && !record.embedding->empty())) co_return;
  if (internal::awaits_corpus_fit(*embedder)) {
    const std::string name = internal::embedder_name(*embedder);
    if (warned_unfitted().first(name)) {
      warn(host::percent_format(
          "embedder %s needs to be fitted over a corpus before its vectors mean anything, so this "
          "write is being stored WITHOUT an embedding rather than freezing the vocabulary on one "
          "record. Run the embedding re-index job to fit it over the whole corpus; writes after "
          "that are embedded normally. Reported once per embedder per process.",
          {Value(name)}));
    }
    co_return;
  }
  std::vector<double> vector = co_await embedder->embed(record.content);
  if (internal::is_degenerate(vector)) {
    const std::string name = internal::embedder_name(*embedder);
    if (warned_degenerate().first(name)) {
      warn(host::percent_format(
          "embedder %s returned a zero-norm vector (first seen on record %r); such records are "
          "stored WITHOUT an embedding so they stay honestly vectorless rather than carrying a "
          "vector that cannot be ranked. A corpus-fitted embedder such as 'tfidf' freezes its "
          "vocabulary on the first text it ever sees, so most records embed to zeros \u2014 run "
          "the "
          "embedding re-index job (which fits over the whole corpus at once) or configure a "
          "stateless embedder. Reported once per embedder per process.",
          {Value(name), Value(record.id)}));
    }
    co_return;
  }
  record.embedding = std::move(vector);
}

async::Task<std::vector<StorePipeline::Superseded>> StorePipeline::find_contradicted(
    MemoryRecord& record, const StoreRequest& request) {
  report_if_inert();
  std::vector<backend::RecordRef> stored = co_await options_.read_repo->find_all(record.tenant);
  std::erase_if(stored, [&](const backend::RecordRef& older) {
    return older->id == record.id || older->is_archived || older->is_deleted;
  });
  const std::vector<backend::RecordRef>& candidates = stored;
  if (candidates.empty()) co_return std::vector<Superseded>{};

  const std::vector<MemoryContradiction> contradictions =
      intelligence_->detect_contradictions(record, candidates);
  host::TextHashMap<std::size_t> by_id;
  for (std::size_t i = 0; i < candidates.size(); ++i) by_id[candidates[i]->id] = i;

  // One entry per older record, in the order first named; a later contradiction's reason wins.
  std::vector<Superseded> superseded;
  host::TextHashMap<std::size_t> planned;
  for (const auto& contradiction : contradictions) {
    for (const auto& id : contradiction.contradicts) {
      auto found = by_id.find(id);
      if (found == by_id.end()) continue;
      const MemoryRecord& older = *candidates[found->second];
      // A scoped caller retires only records it could archive itself.
      if (request.context && !options_.access_policy->check(to_string(MemoryOperation::ARCHIVE),
                                                            &older, *request.context)) {
        continue;
      }
      auto [slot, fresh] = planned.try_emplace(id, superseded.size());
      if (fresh) superseded.push_back({.id = id});
      superseded[slot->second].reason = contradiction.reason;
      if (std::find(record.contradicts.begin(), record.contradicts.end(), id) ==
          record.contradicts.end()) {
        record.contradicts.push_back(id);
      }
    }
  }
  co_return superseded;
}

async::Task<void> StorePipeline::archive_contradicted(std::vector<Superseded> superseded,
                                                      const MemoryRecord& record) {
  const host::Timestamp now = memory_now();
  for (const Superseded& older : superseded) {
    const std::string& id = older.id;
    // The older record was read before the new one was written: a delete or another change
    // made since is kept.
    auto retire = [&](MemoryRecord& retired) {
      retired.is_disputed = true;
      retired.is_archived = true;
      retired.lifecycle = LifecycleState::ARCHIVED;
      retired.archived_at = now;
      Value metadata = retired.metadata.is_object() ? retired.metadata : Value::object();
      metadata["superseded_by"] = record.id;
      metadata["dispute_reason"] = older.reason;
      retired.metadata = std::move(metadata);
    };
    try {
      co_await internal::archive_as_stored(*options_.record_locks, *options_.read_repo,
                                           *write_repo_, record.tenant, id, retire);
    } catch (const std::exception& error) {
      logging::get_named_logger("korvel.memory.pipeline.store")
          ->error(host::percent_format(
              "archiving %r, contradicted by the stored record %r in tenant %r, failed: %s: %s",
              {Value(id), Value(record.id), Value(record.tenant), Value(host::class_name_of(error)),
               Value(error.what())}));
    }
  }
}

void StorePipeline::add_to_graph(const MemoryRecord& record) {
  if (!options_.graph) return;
  try {
    options_.graph->store_record_relationships(record, record.tenant);
  } catch (const std::exception& error) {
    logging::get_named_logger("korvel.memory.pipeline.store")
        ->error(host::percent_format(
            "the stored record %r of tenant %r did not enter the memory graph: %s: %s",
            {Value(record.id), Value(record.tenant), Value(host::class_name_of(error)),
             Value(error.what())}));
  }
}

}  // namespace korvel::memory::pipeline
