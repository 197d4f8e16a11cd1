#include "korvel/memory/pipeline/navigate.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"

namespace korvel::memory::pipeline {

std::int64_t navigation_fetch_limit(std::int64_t limit) {
  return std::max<std::int64_t>(limit * 4, 20) + 1;
}

NavigatePipeline::NavigatePipeline(std::shared_ptr<MemoryReadRepository> read_repo,
                                   NavigatePipelineOptions options)
    : read_repo_(std::move(read_repo)), options_(options) {}

bool NavigatePipeline::is_live(const MemoryRecord& record, bool exclude_inferred) {
  if (record.is_deleted || record.is_archived) return false;
  if (record.lifecycle == LifecycleState::QUARANTINED) return false;
  return !(exclude_inferred && record.source_type == "inferred");
}

async::Task<PipelineResult> NavigatePipeline::execute(const PipelineRequest& request) {
  try {
    const auto& navigate_request = internal::request_of<NavigateRequest>(request, name());
    if (navigate_request.limit < 1) {
      co_return PipelineResult::fail(
          "limit must be >= 1, got " + std::to_string(navigate_request.limit), "INVALID_LIMIT");
    }
    co_return co_await navigate(navigate_request);
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
}

async::Task<PipelineResult> NavigatePipeline::navigate(const NavigateRequest& request) {
  if (!request.context) {
    throw ValueError("a navigate request needs a context: its tenant_id is the tenant read");
  }
  const TenantContext& context = *request.context;
  std::optional<std::string> scoped_user;
  if (context.scope_user) scoped_user = context.user_id;
  const std::size_t limit = static_cast<std::size_t>(request.limit);
  const std::int64_t fetch_limit = navigation_fetch_limit(request.limit);

  std::vector<backend::RecordRef> live;
  std::set<std::string> seen;
  std::optional<host::Timestamp> before = request.before;
  std::int64_t asked = fetch_limit;
  for (std::int64_t round = 0; round < std::max<std::int64_t>(options_.max_fetch_rounds, 1);
       ++round) {
    auto rows = co_await read_repo_->find_ordered_window(
        {.tenant = context.tenant_id, .fetch_limit = asked, .before = before, .user = scoped_user});
    const bool full = static_cast<std::int64_t>(rows.size()) >= asked;
    for (const auto& row : rows) {
      if (!seen.insert(row->id).second) continue;  // already seen at the oldest timestamp
      if (is_live(*row, request.exclude_inferred)) live.push_back(row);
    }
    if (live.size() > limit || !full || rows.empty()) break;
    // The next window starts at the oldest timestamp seen: rows sharing it that did not fit come
    // first (the ones already seen are skipped), then the older ones.
    const host::Timestamp oldest = rows.back()->created_at;
    const auto at_oldest = std::count_if(
        rows.begin(), rows.end(), [&](const auto& row) { return row->created_at == oldest; });
    before = oldest.plus_ms(0.001);
    asked = fetch_limit + at_oldest;
  }

  NavigationWindow window{.facts = {}, .has_older = live.size() > limit};
  for (std::size_t i = 0; i < live.size() && i < limit; ++i) {
    const MemoryRecord& record = *live[i];
    window.facts.push_back({.key = record.id,
                            .value = record.content,
                            .created_at = record.created_at,
                            .position = static_cast<std::int64_t>(i) + 1,
                            .source_type = record.source_type,
                            .session_id = record.session_id});
  }
  const auto count = static_cast<std::int64_t>(window.facts.size());
  co_return PipelineResult::ok(std::move(window), {{"results_count", count}});
}

}  // namespace korvel::memory::pipeline
