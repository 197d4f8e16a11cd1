#include "korvel/runtime/planning/registry.hpp"

#include <algorithm>

#include "korvel/host/not_null.hpp"

namespace korvel::runtime::planning {

namespace {

// Whether the plan's tags include every requested one; a plan without a tag list has none.
bool carries_all(const ExecutionPlan& plan, const std::vector<std::string>& requested) {
  if (requested.empty()) return true;
  if (!plan.metadata.is_object()) return false;
  const auto tags = plan.metadata.find("tags");
  if (tags == plan.metadata.end() || !tags->is_array()) return false;
  return std::all_of(requested.begin(), requested.end(), [&](const std::string& wanted) {
    return std::any_of(tags->begin(), tags->end(), [&](const Value& tag) {
      return tag.is_string() && tag.get_ref<const std::string&>() == wanted;
    });
  });
}

bool in_category(const ExecutionPlan& plan, const std::string& category) {
  if (!plan.metadata.is_object()) return false;
  const auto found = plan.metadata.find("category");
  return found != plan.metadata.end() && found->is_string() &&
         found->get_ref<const std::string&>() == category;
}

}  // namespace

void InMemoryPlanRegistry::register_(std::shared_ptr<ExecutionPlan> plan) {
  host::not_null(plan, "plan");
  std::string id = plan->id;
  plans_.insert_or_assign(std::move(id), std::move(plan));
}

std::shared_ptr<ExecutionPlan> InMemoryPlanRegistry::get(std::string_view plan_id) const {
  const auto* found = plans_.get(plan_id);
  return found ? *found : nullptr;
}

std::vector<std::shared_ptr<ExecutionPlan>> InMemoryPlanRegistry::list_versions(
    std::string_view plan_id) const {
  std::vector<std::shared_ptr<ExecutionPlan>> family;
  for (const auto& entry : plans_) {
    const auto& plan = entry.second;
    if (plan->id == plan_id || plan->parent_plan_id == plan_id) family.push_back(plan);
  }
  return family;
}

std::vector<std::shared_ptr<ExecutionPlan>> InMemoryPlanRegistry::do_search(
    const SearchPlansOptions& options) const {
  std::vector<std::shared_ptr<ExecutionPlan>> found;
  found.reserve(plans_.size());
  for (const auto& entry : plans_) {
    const auto& plan = entry.second;
    if (options.tags && !carries_all(*plan, *options.tags)) continue;
    if (options.category && !in_category(*plan, *options.category)) continue;
    found.push_back(plan);
  }
  return found;
}

}  // namespace korvel::runtime::planning
