#include "korvel/memory/experience.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory {

async::Task<std::string> ExperienceLog::record(std::string lesson, ExperienceCategory category,
                                               std::string tenant, LessonDetails details) {
  if (const auto& r = details.source_reliability; r && !(*r >= 0.0 && *r <= 1.0)) {
    throw ValueError(
        "source_reliability " + host::repr_float(*r) +
        " is outside [0.0, 1.0]: score_confidence reads it at both ends (>0.8 adds 0.3, <0.2 "
        "subtracts it), so a value past either end is stored as a trust claim nobody can act on");
  }
  const host::Timestamp now = memory_now();
  const std::string category_text = to_string(category);
  MemoryRecord lesson_record{
      .id = "exp_" + uuid4_hex().substr(0, 12),
      .content = std::move(lesson),
      .memory_type = MemoryType::REFLECTION,
      .tenant = tenant,
      .version = 1,
      .metadata = {{"query", details.query}, {"outcome", details.outcome}},
      .created_at = now,
      .updated_at = now,
      .category = category_text,
      .tags = {category_text},
      .user_id = details.user_id,
      .session_id = details.session_id,
      .source_type = std::string(SOURCE_TYPE),
  };
  if (!details.outcome.empty()) lesson_record.tags.push_back(details.outcome);
  if (details.derived_from) lesson_record.derived_from = *details.derived_from;
  if (details.source_reliability) lesson_record.source_reliability = *details.source_reliability;
  const std::string id = lesson_record.id;
  const std::optional<std::string> failure = co_await runtime_->store(
      std::move(lesson_record), TenantContext{.tenant_id = tenant, .user_id = details.user_id});
  if (failure) throw RuntimeError("experience record failed: " + *failure);
  co_return id;
}

async::Task<std::string> ExperienceLog::record(std::string lesson, std::string category,
                                               std::string tenant, LessonDetails details) {
  const auto member = parse<ExperienceCategory>(category);
  co_return co_await record(std::move(lesson), member, std::move(tenant), std::move(details));
}

async::Task<std::vector<MemoryRecord>> ExperienceLog::recall(
    std::string query, std::string tenant, std::int64_t limit,
    std::optional<ExperienceCategory> category) {
  if (limit < 0) throw ValueError(fmt::format("limit must not be negative, got {}", limit));
  // Other reflections share the search's answer with lessons, so more are asked for than kept.
  const std::int64_t fetch = std::max<std::int64_t>(limit * 5, 10);
  const auto found = co_await runtime_->search(
      MemorySearchQuery{
          .text = std::move(query), .memory_type = MemoryType::REFLECTION, .limit = fetch},
      TenantContext{.tenant_id = std::move(tenant)});
  std::vector<MemoryRecord> lessons;
  if (!found) co_return lessons;
  const std::optional<std::string> wanted =
      category ? std::optional<std::string>(to_string(*category)) : std::nullopt;
  for (const MemoryRecord& record : *found) {
    if (static_cast<std::int64_t>(lessons.size()) == limit) break;
    if (record.memory_type != MemoryType::REFLECTION || record.source_type != SOURCE_TYPE) continue;
    if (wanted && record.category != *wanted) continue;
    lessons.push_back(record);
  }
  co_return lessons;
}

}  // namespace korvel::memory
