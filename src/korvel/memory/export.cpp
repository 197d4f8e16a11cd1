#include "korvel/memory/export.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/base.hpp"

namespace korvel::memory {
namespace {

template <class T>
bool contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool below(const std::optional<double>& minimum, double score) {
  return minimum && score < *minimum;
}

bool selectable(const MemoryRecord& r, const std::vector<Feedback>& feedback,
                const ExportCriteria& c) {
  if (r.is_deleted || r.is_archived || r.needs_review) return false;
  if (r.lifecycle == LifecycleState::QUARANTINED || r.tenant != c.tenant) return false;
  if (c.memory_types && !contains(*c.memory_types, r.memory_type)) return false;
  if (c.verified_only && !r.is_confirmed) return false;
  if (c.exclude_inferred && r.source_type == "inferred") return false;
  if (below(c.min_confidence, r.confidence_score) || below(c.min_importance, r.importance_score) ||
      below(c.min_quality, r.quality_score)) {
    return false;
  }
  for (const auto& f : feedback) {
    if (contains(c.exclude_feedback_types, f.type)) return false;
  }
  if (!c.feedback_types) return true;
  return std::any_of(feedback.begin(), feedback.end(),
                     [&c](const Feedback& f) { return contains(*c.feedback_types, f.type); });
}

}  // namespace

async::Task<std::vector<ExportRow>> MemoryExporter::export_(ExportCriteria criteria) {
  if (criteria.limit && *criteria.limit < 1) {
    throw ValueError(fmt::format("export limit must be at least 1, got {}", *criteria.limit));
  }
  const auto records = co_await read_repo_->find_all(criteria.tenant);
  host::TextHashMap<std::vector<Feedback>> judged;
  if (feedback_source_ && feedback_source_->supports_feedback_persistence()) {
    auto feedback = co_await feedback_source_->list_feedback(criteria.tenant,
                                                             {.limit = UNCAPPED_FEEDBACK_FETCH});
    feedback_truncated_ = static_cast<std::int64_t>(feedback.size()) >= UNCAPPED_FEEDBACK_FETCH;
    if (feedback_truncated_) {
      logging::Logger("korvel.memory.export")
          .warning(fmt::format("the feedback join for tenant {} returned {} rows, which is the "
                               "fetch ceiling \u2014 some records may be exported without the "
                               "judgements that would have excluded them. Page with an explicit "
                               "limit, or prune old feedback.",
                               host::repr_string(criteria.tenant), feedback.size()));
    }
    for (auto& f : feedback) judged[f.result_id].push_back(std::move(f));
  }
  skipped_needs_review_ = 0;
  std::vector<ExportRow> rows;
  for (const auto& record : records) {
    auto found = judged.find(record->id);
    std::vector<Feedback> feedback =
        found == judged.end() ? std::vector<Feedback>{} : found->second;
    if (!selectable(*record, feedback, criteria)) {
      if (record->needs_review && !record->is_deleted && !record->is_archived &&
          record->tenant == criteria.tenant) {
        ++skipped_needs_review_;
      }
      continue;
    }
    rows.push_back({record, std::move(feedback)});
    if (criteria.limit && static_cast<std::int64_t>(rows.size()) >= *criteria.limit) break;
  }
  co_return rows;
}

}  // namespace korvel::memory
