#include "korvel/memory/pipeline/consolidate.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "korvel/async/landing.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/pipeline/internal/archive_stored.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"
#include "korvel/memory/profiles.hpp"
#include "korvel/memory/summarizer.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::pipeline {
namespace {

constexpr double SECONDS_PER_DAY = 86400.0;

// Marks `target` archived at `at` for `reason`, superseded by `superseded_by` when one is named.
// Metadata that is not a map (a list a host stored, say) gives way to one holding the archive's
// keys, so that no record's metadata stops a run.
void mark_archived(MemoryRecord& target, const host::Timestamp& at, const std::string& reason,
                   const std::optional<std::string>& superseded_by) {
  target.lifecycle = LifecycleState::ARCHIVED;
  target.is_archived = true;
  target.archived_at = at;
  if (!target.metadata.is_object()) target.metadata = Value::object();
  target.metadata["consolidation_reason"] = reason;
  if (superseded_by && !superseded_by->empty()) target.metadata["superseded_by"] = *superseded_by;
}

// The id of the summary `record` is archived into as promoted, when it is.
std::optional<std::string> promoted_into(const MemoryRecord& record) {
  if (!record.is_archived || !record.metadata.is_object()) return std::nullopt;
  const Value& metadata = record.metadata;
  const auto reason = metadata.find("consolidation_reason");
  const auto into = metadata.find("superseded_by");
  if (reason == metadata.end() || *reason != "promoted" || into == metadata.end() ||
      !into->is_string() || into->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return into->get<std::string>();
}

// One promotion: each member of `summary` (its `derived_from`, oldest first) read again under its
// lock and archived as promoted into it, then the summary, as one batch write with the summary
// last. Where the backend stores a batch at once that is one step; where it writes one record at a
// time, a cut leaves members archived into a summary not stored, which the next run finishes
// (`ConsolidationPipeline::finish`), so no group is summarised twice and none stays hidden. A
// member already archived into the summary is not written again; one removed from storage since
// is left out; one deleted since stays deleted, with its lifecycle. One landing. The members'
// locks are taken in key order, which no other holder of record locks can cross: they hold one at
// a time. The members archived into the summary are in `archived`, in member order. When
// `finishing`, the summary's id was read from stored records: its lock is held with the members',
// and a record stored under that id since the run loaded is kept, nothing of the promotion written.
async::Task<void> land_promotion(std::shared_ptr<MemoryReadRepository> reads,
                                 std::shared_ptr<MemoryWriteRepository> writes,
                                 std::shared_ptr<RecordLocks> locks,
                                 std::shared_ptr<MemoryGraph> graph, MemoryRecord summary,
                                 bool finishing,
                                 std::shared_ptr<std::vector<std::string>> archived) {
  std::vector<std::string> in_key_order = summary.derived_from;
  if (finishing) in_key_order.push_back(summary.id);
  std::sort(in_key_order.begin(), in_key_order.end());
  in_key_order.erase(std::unique(in_key_order.begin(), in_key_order.end()), in_key_order.end());
  std::vector<RecordLocks::Held> held;
  held.reserve(in_key_order.size());
  for (const auto& id : in_key_order) held.push_back(co_await locks->hold(summary.tenant, id));
  if (finishing && co_await reads->get(summary.id, summary.tenant)) co_return;
  const host::Timestamp at = memory_now();
  const std::optional<std::string> superseded_by = summary.id;
  std::vector<MemoryRecord> batch;
  std::vector<std::string> ids;
  for (const auto& id : summary.derived_from) {
    // A change written since the run loaded the member is archived with it.
    const backend::RecordRef current = co_await reads->get(id, summary.tenant);
    if (!current) continue;
    ids.push_back(id);
    if (promoted_into(*current) == summary.id) continue;
    MemoryRecord fresh = *current;
    mark_archived(fresh, at, "promoted", superseded_by);
    if (current->is_deleted) fresh.lifecycle = current->lifecycle;
    batch.push_back(std::move(fresh));
  }
  batch.push_back(summary);
  co_await writes->store_many(std::move(batch));
  *archived = std::move(ids);
  if (!graph) co_return;
  try {
    graph->store_record_relationships(summary, summary.tenant);
  } catch (const std::exception& error) {
    // The summary and its archives are stored; the missing edges only cost associative recall.
    logging::get_named_logger("korvel.memory.pipeline.consolidate")
        ->error(host::percent_format(
            "the summary %r of tenant %r did not enter the memory graph: %s: %s",
            {Value(summary.id), Value(summary.tenant), Value(host::class_name_of(error)),
             Value(error.what())}));
  }
}

class ExtractiveContentSummarizer : public ContentSummarizer {
 public:
  async::Task<std::string> summarize(std::vector<std::string> contents) override {
    co_return summarizer_.summarize_now(contents);
  }

 private:
  ExtractiveSummarizer summarizer_;
};

// Token texts as small integers, shared by every record of one run, so a pair's Jaccard is a
// merge of two sorted id lists instead of a comparison of strings.
class TokenIds {
 public:
  std::vector<std::int32_t> of(std::string_view text) {
    std::vector<std::int32_t> ids;
    for_each_token(text, [&](std::string_view token) {
      ids.push_back(static_cast<std::int32_t>(interner_.intern(token)));
    });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }
  // How many distinct tokens have an id; ids run from 0 to size() - 1.
  std::size_t size() const noexcept { return interner_.size(); }

 private:
  TokenInterner interner_;
};

double jaccard_of(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t i = 0, j = 0, both = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++both;
      ++i;
      ++j;
    }
  }
  const std::size_t either = a.size() + b.size() - both;
  return static_cast<double>(both) / static_cast<double>(either);
}

// Whether two ascending lists share a value.
bool intersects(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    a[i] < b[j] ? ++i : ++j;
  }
  return false;
}

bool has_embedding(const MemoryRecord& record) {
  return record.embedding && !record.embedding->empty();
}

// Which record of a duplicate pair stays: higher importance, then later creation; `a` on a tie.
std::pair<MemoryRecord*, MemoryRecord*> pick(MemoryRecord* a, MemoryRecord* b) {
  if (std::tie(a->importance_score, a->created_at) >=
      std::tie(b->importance_score, b->created_at)) {
    return {a, b};
  }
  return {b, a};
}

double seconds_between(const host::Timestamp& later, const host::Timestamp& earlier) {
  return later.ms_since(earlier) / 1000.0;
}

Value id_list(const std::vector<std::string>& ids) {
  Value list = Value::array();
  for (const auto& id : ids) list.push_back(id);
  return list;
}

}  // namespace

// What one run has done so far; reported on success and, as far as it got, on failure.
struct ConsolidationPipeline::Run {
  std::string tenant;
  std::vector<std::string> deduplicated;
  std::vector<std::string> promoted;
  std::vector<std::string> forgotten;
  std::int64_t skipped_needs_review = 0;

  Value report() const {
    return {{"deduplicated", id_list(deduplicated)},
            {"promoted", id_list(promoted)},
            {"forgotten", id_list(forgotten)},
            {"skipped_needs_review", skipped_needs_review}};
  }
};

// A record with its token ids, computed once per run, the prefix of them (rarest first) that
// any record at least `dedup_threshold` similar by Jaccard must share a token with, and, under
// the cosine metric, its embedding with the norm computed once.
struct ConsolidationPipeline::Prepared {
  MemoryRecord* record;
  std::vector<std::int32_t> tokens;
  std::vector<std::int64_t> prefix{};  // ranks, ascending
  std::optional<CosineScorer> cosine{};
  bool archived = false;
};

ConsolidationPipeline::ConsolidationPipeline(std::shared_ptr<MemoryReadRepository> read_repo,
                                             std::shared_ptr<MemoryWriteRepository> write_repo,
                                             ConsolidationPipelineParts parts)
    : read_repo_(std::move(read_repo)),
      write_repo_(std::move(write_repo)),
      parts_(std::move(parts)) {
  if (!parts_.summarizer) parts_.summarizer = std::make_shared<ExtractiveContentSummarizer>();
  parts_.record_locks = RecordLocks::of_scope(std::move(parts_.record_locks),
                                              LockScope::MEMORY_RECORD, "record_locks");
}

double ConsolidationPipeline::jaccard(std::string_view a, std::string_view b) {
  TokenIds ids;
  return jaccard_of(ids.of(a), ids.of(b));
}

async::Task<PipelineResult> ConsolidationPipeline::execute(const PipelineRequest& request) {
  const ConsolidateRequest* consolidate = nullptr;
  try {
    consolidate = &internal::request_of<ConsolidateRequest>(request, name());
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
  if (consolidate->tenant.empty())
    co_return PipelineResult::fail("tenant is required", "TENANT_REQUIRED");
  co_return co_await run(*consolidate);
}

async::Task<PipelineResult> ConsolidationPipeline::run(const ConsolidateRequest& request) {
  Run run{.tenant = request.tenant};
  try {
    if (request.context) {
      const TenantContext& context = *request.context;
      if (context.tenant_id != request.tenant) {
        throw ValueError(
            fmt::format("request.tenant {} does not match the context's tenant {} \u2014 a scoped "
                        "consolidation "
                        "cannot reach into another tenant",
                        host::repr_string(request.tenant), host::repr_string(context.tenant_id)));
      }
      const auto& held = context.permissions;
      const bool allowed =
          std::find(held.begin(), held.end(), "memory:consolidate") != held.end() ||
          std::find(held.begin(), held.end(), "memory:admin") != held.end();
      if (!allowed) {
        throw errors::MemoryPermissionError(request.tenant, {"memory:consolidate", "memory:admin"});
      }
    }
    // Two runs of one tenant at once would each promote the groups both loaded: the tenant's lock
    // is held from the load to the last archive.
    const RecordLocks::Held tenant_held = co_await tenant_locks_.hold(request.tenant, "");
    const auto loaded = co_await read_repo_->find_all(request.tenant);
    std::vector<MemoryRecord> live;
    live.reserve(loaded.size());
    for (const auto& record : loaded) {
      if (record && !record->is_archived && !record->is_deleted) live.push_back(*record);
    }
    std::vector<MemoryRecord*> remaining;
    for (auto& record : live) remaining.push_back(&record);

    // A promotion cut before its summary landed is finished first, so that its group's records
    // still live are not grouped again. Where the backend stores a batch whole, no cut leaves one.
    if (!write_repo_->batch_lands_whole()) co_await finish(run, loaded, remaining);
    co_await dedup(run, remaining);
    std::set<std::string> gone(run.deduplicated.begin(), run.deduplicated.end());
    std::erase_if(remaining, [&](const MemoryRecord* r) { return gone.contains(r->id); });
    co_await promote(run, remaining);
    gone = {run.promoted.begin(), run.promoted.end()};
    std::erase_if(remaining, [&](const MemoryRecord* r) { return gone.contains(r->id); });
    co_await forget(run, remaining);
    co_return PipelineResult::ok(run.report());
  } catch (const std::exception& error) {
    PipelineResult failed = failure_of(error);
    // What already happened persists; the caller learns how far the run got.
    const Value report = run.report();
    for (const char* key : {"deduplicated", "promoted", "forgotten"}) {
      failed.metadata[key] = report[key];
    }
    co_return failed;
  }
}

async::Task<void> ConsolidationPipeline::dedup(Run& run,
                                               const std::vector<MemoryRecord*>& records) {
  // Compared only within one memory type and one user: a user's record never disappears as the
  // duplicate of a record of another user, which that user may not be allowed to see.
  using TypeAndUser = std::pair<MemoryType, std::string>;
  std::map<TypeAndUser, std::size_t> index;
  std::vector<std::vector<Prepared>> groups;
  TokenIds ids;
  for (MemoryRecord* record : records) {
    auto [at, added] =
        index.try_emplace(TypeAndUser{record->memory_type, record->user_id}, groups.size());
    if (added) groups.emplace_back();
    Prepared& prepared = groups[at->second].emplace_back(
        Prepared{.record = record, .tokens = ids.of(record->content)});
    if (parts_.config.dedup_metric == "cosine" && has_embedding(*record)) {
      prepared.cosine.emplace(*record->embedding);
    }
  }
  // Prefix filtering: a pair at or above the threshold shares at least ceil(t * |A|) tokens, so
  // it shares one among the |A| - ceil(t * |A|) + 1 rarest tokens of each side. One token more
  // on each side absorbs rounding; pairs without a common prefix token are below the threshold
  // and skip the full comparison, which leaves every similarity decision unchanged.
  const double threshold = parts_.config.dedup_threshold;
  const bool prefix_filter = threshold > 0.0;
  if (prefix_filter) {
    std::vector<std::int64_t> frequency(ids.size());  // token ids are dense
    for (const auto& group : groups) {
      for (const Prepared& p : group) {
        for (std::int32_t token : p.tokens) ++frequency[static_cast<std::size_t>(token)];
      }
    }
    auto rank = [&frequency](std::int32_t token) {
      return frequency[static_cast<std::size_t>(token)] * (std::int64_t{1} << 31) + token;
    };
    for (auto& group : groups) {
      for (Prepared& p : group) {
        for (std::int32_t token : p.tokens) p.prefix.push_back(rank(token));
        const double size = static_cast<double>(p.tokens.size());
        const double keep = size - std::ceil(threshold * size) + 2.0;
        const auto length = static_cast<std::ptrdiff_t>(std::clamp(keep, 0.0, size));
        std::partial_sort(p.prefix.begin(), p.prefix.begin() + length, p.prefix.end());
        p.prefix.resize(static_cast<std::size_t>(length));
      }
    }
  }
  for (auto& group : groups) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      Prepared& a = group[i];
      if (a.archived) continue;
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        Prepared& b = group[j];
        if (b.archived) continue;
        const bool by_tokens = !(a.cosine && b.cosine);
        if (prefix_filter && by_tokens && !intersects(a.prefix, b.prefix)) continue;
        if (!(similarity(a, b) >= threshold)) continue;
        auto [keep, lose] = pick(a.record, b.record);
        co_await archive(*lose, "duplicate", keep->id);
        run.deduplicated.push_back(lose->id);
        (lose == a.record ? a : b).archived = true;
        if (a.archived) break;
      }
    }
  }
}

double ConsolidationPipeline::similarity(const Prepared& a, const Prepared& b) const {
  // Both scorers exist exactly when the metric is "cosine" and both records carry an embedding;
  // the score equals cosine_similarity of the two, with the norms computed once per run.
  if (a.cosine && b.cosine) return a.cosine->score(*b.record->embedding, b.cosine->query_norm());
  return jaccard_of(a.tokens, b.tokens);
}

bool ConsolidationPipeline::eligible(const MemoryRecord& record, const std::string& tenant) const {
  const ConsolidationConfig& config = parts_.config;
  const bool promotable = profile_for(record.memory_type).promotable ||
                          config.extra_promotable_types.contains(record.memory_type);
  if (!promotable || NEVER_PROMOTE.contains(record.memory_type)) return false;
  if (record.is_expired()) return false;
  const bool has_session = record.session_id && !record.session_id->empty();
  const bool sessionless_ok = config.promotion_scope != "session" && config.promote_sessionless;
  if (!has_session && !sessionless_ok) return false;
  return record.tenant == tenant;
}

bool ConsolidationPipeline::candidate(const MemoryRecord& record) const {
  const auto& min_confidence = parts_.config.promotion_min_confidence;
  return !record.needs_review && (!min_confidence || record.confidence_score >= *min_confidence);
}

ConsolidationPipeline::GroupKey ConsolidationPipeline::group_key(const MemoryRecord& record) const {
  const bool session_scope = parts_.config.promotion_scope == "session";
  return {record.tenant, record.user_id,
          session_scope ? record.session_id : std::optional<std::string>(record.category)};
}

async::Task<void> ConsolidationPipeline::finish(Run& run,
                                                const std::vector<backend::RecordRef>& loaded,
                                                std::vector<MemoryRecord*>& remaining) {
  std::set<std::string> held;
  for (const auto& record : loaded) {
    if (record) held.insert(record->id);
  }
  // The members archived into each summary the tenant does not hold, by summary, in load order.
  std::map<std::string, std::size_t> index;
  std::vector<std::pair<std::string, std::vector<const MemoryRecord*>>> unfinished;
  for (const auto& record : loaded) {
    if (!record || record->is_deleted) continue;
    std::optional<std::string> into = promoted_into(*record);
    if (!into || held.contains(*into)) continue;
    auto [at, added] = index.try_emplace(*into, unfinished.size());
    if (added) unfinished.push_back({std::move(*into), {}});
    unfinished[at->second].second.push_back(record.get());
  }
  if (unfinished.empty()) co_return;
  // A record whose time to live ran out is still stored under its id, though the load leaves it
  // out: no summary is written over it.
  held.clear();
  for (const auto& record : co_await read_repo_->entries(run.tenant)) {
    if (record) held.insert(record->id);
  }
  std::erase_if(unfinished, [&](const auto& summary) { return held.contains(summary.first); });
  // The records still live of each group, which join the first of its promotions finished below.
  std::map<GroupKey, std::vector<MemoryRecord*>> live;
  for (MemoryRecord* record : remaining) {
    if (eligible(*record, run.tenant) && candidate(*record)) {
      live[group_key(*record)].push_back(record);
    }
  }
  std::set<const MemoryRecord*> joined;
  for (auto& [id, group] : unfinished) {
    // Only what a promotion archives is finished: promotable records of one group.
    const GroupKey key = group_key(*group.front());
    if (!std::all_of(group.begin(), group.end(), [&](const MemoryRecord* member) {
          return eligible(*member, run.tenant) && group_key(*member) == key;
        })) {
      continue;
    }
    // The group's records still live join it, as in the promotion that was cut.
    if (const auto others = live.find(key); others != live.end()) {
      group.insert(group.end(), others->second.begin(), others->second.end());
      joined.insert(others->second.begin(), others->second.end());
      live.erase(others);
    }
    std::stable_sort(group.begin(), group.end(), [](const MemoryRecord* a, const MemoryRecord* b) {
      return a->created_at < b->created_at;
    });
    co_await land(run, co_await summary_of(group, key, id), true);
  }
  std::erase_if(remaining, [&](const MemoryRecord* record) { return joined.contains(record); });
}

async::Task<void> ConsolidationPipeline::promote(Run& run,
                                                 const std::vector<MemoryRecord*>& records) {
  const ConsolidationConfig& config = parts_.config;
  std::vector<const MemoryRecord*> eligible_records;
  for (const MemoryRecord* record : records) {
    if (eligible(*record, run.tenant)) eligible_records.push_back(record);
  }
  run.skipped_needs_review = std::count_if(eligible_records.begin(), eligible_records.end(),
                                           [](const MemoryRecord* r) { return r->needs_review; });

  std::map<GroupKey, std::size_t> index;
  std::vector<std::pair<GroupKey, std::vector<const MemoryRecord*>>> groups;
  for (const MemoryRecord* record : eligible_records) {
    if (!candidate(*record)) continue;
    GroupKey key = group_key(*record);
    auto [at, added] = index.try_emplace(key, groups.size());
    if (added) groups.push_back({std::move(key), {}});
    groups[at->second].second.push_back(record);
  }

  for (auto& [key, group] : groups) {
    if (static_cast<std::int64_t>(group.size()) < config.min_promotion_batch &&
        !aging_ready(group)) {
      continue;
    }
    std::stable_sort(group.begin(), group.end(), [](const MemoryRecord* a, const MemoryRecord* b) {
      return a->created_at < b->created_at;
    });
    co_await land(run, co_await summary_of(group, key, "sum_" + host::uuid4_hex().substr(0, 12)),
                  false);
  }
}

async::Task<MemoryRecord> ConsolidationPipeline::summary_of(
    const std::vector<const MemoryRecord*>& group, const GroupKey& key, std::string id) {
  const auto& [group_tenant, user_id, marker] = key;
  std::vector<std::string> contents;
  std::vector<std::string> member_ids;
  double importance = profile_for(MemoryType::SUMMARY).base_importance;
  for (const MemoryRecord* member : group) {
    contents.push_back(member->content);
    member_ids.push_back(member->id);
    importance = std::max(importance, member->importance_score);
  }
  std::string content = co_await parts_.summarizer->summarize(std::move(contents));
  const host::Timestamp now = memory_now();
  const bool session_scope = parts_.config.promotion_scope == "session";
  const char* origin = session_scope ? "consolidated_from_session" : "consolidated_from_category";
  co_return MemoryRecord{.id = std::move(id),
                         .content = std::move(content),
                         .memory_type = MemoryType::SUMMARY,
                         .tenant = group_tenant,
                         .version = 1,
                         .metadata = {{origin, marker ? Value(*marker) : Value()}},
                         .created_at = now,
                         .updated_at = now,
                         .user_id = user_id,
                         .session_id = session_scope ? marker : std::nullopt,
                         .source_type = "inferred",
                         .derived_from = std::move(member_ids),
                         .importance_score = importance};
}

async::Task<void> ConsolidationPipeline::land(Run& run, MemoryRecord summary, bool finishing) {
  auto archived = std::make_shared<std::vector<std::string>>();
  std::exception_ptr failure;
  async::Landing landing;
  try {
    co_await landing.run(land_promotion(read_repo_, write_repo_, parts_.record_locks, parts_.graph,
                                        std::move(summary), finishing, archived));
  } catch (...) {
    failure = std::current_exception();
  }
  // The run learns what the promotion archived, also when its caller gave up meanwhile.
  run.promoted.insert(run.promoted.end(), archived->begin(), archived->end());
  if (failure) std::rethrow_exception(failure);
}

bool ConsolidationPipeline::aging_ready(const std::vector<const MemoryRecord*>& group) const {
  const auto& threshold = parts_.config.promote_aging_after_seconds;
  if (!threshold || group.size() < 2) return false;
  host::Timestamp oldest = group.front()->created_at;
  for (const MemoryRecord* member : group) oldest = std::min(oldest, member->created_at);
  return seconds_between(memory_now(), oldest) > *threshold;
}

async::Task<void> ConsolidationPipeline::forget(Run& run,
                                                const std::vector<MemoryRecord*>& records) {
  const host::Timestamp now = memory_now();
  for (MemoryRecord* record : records) {
    if (NEVER_FORGET.contains(record->memory_type)) continue;
    const TypeProfile& profile = profile_for(record->memory_type);
    const double age_days =
        std::max(0.0, seconds_between(now, record->created_at) / SECONDS_PER_DAY);
    // The half-life setting is used as the time constant of the decay: after one "half-life"
    // the factor is e^-1, not 1/2.
    const double decay = std::exp(-age_days / profile.half_life_days);
    if (record->importance_score * decay < parts_.config.forget_threshold) {
      co_await archive(*record, "decayed");
      run.forgotten.push_back(record->id);
    }
  }
}

async::Task<void> ConsolidationPipeline::archive(MemoryRecord& record, std::string reason,
                                                 std::optional<std::string> superseded_by) {
  auto mark = [&](MemoryRecord& target, const host::Timestamp& at) {
    mark_archived(target, at, reason, superseded_by);
  };
  const host::Timestamp now = memory_now();
  mark(record, now);
  // A change written since the run loaded the record (a feedback's importance, say) is archived
  // with it; one removed from storage since is left out, one deleted since stays deleted.
  co_await internal::archive_as_stored(*parts_.record_locks, *read_repo_, *write_repo_,
                                       record.tenant, record.id,
                                       [&](MemoryRecord& fresh) { mark(fresh, now); });
}

}  // namespace korvel::memory::pipeline
