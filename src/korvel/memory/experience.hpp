// Lessons learned (what worked, what failed) kept as reflection memories, written and searched
// through the memory runtime.
//
// Every lesson is a REFLECTION record whose source type is "experience", which is what tells
// lessons apart from other reflection memories; its category is also its first tag.
//
//   ExperienceLog log(runtime);   // runtime: an ExperienceRuntime over the memory runtime
//   std::string id = co_await log.record("Check the tool's units first",
//                                        ExperienceCategory::TOOL_ERROR, "acme",
//                                        {.query = "convert 5 ft", .outcome = "failed"});
//   auto lessons = co_await log.recall("convert units", "acme", 3);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/enum.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/memory/contracts.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory {

enum class ExperienceCategory {
  GROUNDING_FAILURE,
  CITATION_ERROR,
  REFUSAL,
  TOOL_ERROR,
  VALIDATION_ERROR,
  PLANNING_ERROR,
  SUCCESS,
  OTHER
};
BOOST_DESCRIBE_ENUM(ExperienceCategory, GROUNDING_FAILURE, CITATION_ERROR, REFUSAL, TOOL_ERROR,
                    VALIDATION_ERROR, PLANNING_ERROR, SUCCESS, OTHER)

// The two memory-runtime operations the log uses, reduced to what it reads of their results.
class ExperienceRuntime {
 public:
  virtual ~ExperienceRuntime() = default;
  // Runs the store operation; the failure text when it failed, nothing when it stored.
  virtual async::Task<std::optional<std::string>> store(MemoryRecord record,
                                                        TenantContext context) = 0;
  // Runs the search operation; the found records, or nothing when the search failed.
  virtual async::Task<std::optional<std::vector<MemoryRecord>>> search(MemorySearchQuery query,
                                                                       TenantContext context) = 0;
};

// What a lesson carries besides its text, category and tenant.
struct LessonDetails {
  std::string query{};    // the question the lesson came from (kept even when empty)
  std::string outcome{};  // kept in metadata; a tag too when not empty
  std::optional<std::string> session_id{};
  std::string user_id{};
  std::optional<std::vector<std::string>> derived_from{};  // provenance ids
  std::optional<double> source_reliability{};              // in [0.0, 1.0]
};

class ExperienceLog {
 public:
  static constexpr std::string_view SOURCE_TYPE = "experience";

  // TypeError for a null `runtime`.
  explicit ExperienceLog(std::shared_ptr<ExperienceRuntime> runtime)
      : runtime_(host::not_null(std::move(runtime), "runtime")) {}

  // Stores one lesson and returns its id ("exp_" and 12 hexadecimal digits). ValueError, before
  // anything is stored, for a `source_reliability` outside [0.0, 1.0] (NaN included);
  // RuntimeError "experience record failed: <error>" when the store fails.
  async::Task<std::string> record(std::string lesson, ExperienceCategory category,
                                  std::string tenant, LessonDetails details = {});
  // The same, with the category given by its text value ("tool_error"); ValueError for a text
  // that is no category's.
  async::Task<std::string> record(std::string lesson, std::string category, std::string tenant,
                                  LessonDetails details = {});

  // Up to `limit` stored lessons matching `query`, in search order, only those of `category`
  // when given. A failed search gives none. ValueError for a negative limit.
  async::Task<std::vector<MemoryRecord>> recall(
      std::string query, std::string tenant, std::int64_t limit = 3,
      std::optional<ExperienceCategory> category = std::nullopt);

 private:
  std::shared_ptr<ExperienceRuntime> runtime_;
};

}  // namespace korvel::memory
