// The in-memory plan registry: plans by id in first-registration order, found again by id, by
// tags and category, and as a plan with the plans derived directly from it.
//
// Plans are shared, not copied: tags added to a stored plan's `metadata` are found by the next
// search without registering it again. Nothing is ever removed. Use from one event loop; it
// takes no lock.
//
//   using namespace korvel::runtime::planning;
//   InMemoryPlanRegistry registry;
//   auto plan = std::make_shared<ExecutionPlan>(ExecutionPlan{.id = "plan_1"});
//   plan->metadata["tags"] = korvel::Value::array({"nightly"});
//   registry.register_(plan);
//   auto nightly = registry.search({.tags = std::vector<std::string>{"nightly"}});  // [plan]
//   auto family = registry.list_versions("plan_1");  // plan_1 and the plans whose parent it is
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/planning/interfaces.hpp"

namespace korvel::runtime::planning {

class InMemoryPlanRegistry : public PlanRegistryInterface {
 public:
  // Stores `plan` under its id; a plan already stored there is replaced in its place.
  // TypeError "plan must not be null" for null.
  void register_(std::shared_ptr<ExecutionPlan> plan) override;
  std::shared_ptr<ExecutionPlan> get(std::string_view plan_id) const override;
  // A new list of the stored plan with `plan_id` and the plans whose `parent_plan_id` is
  // `plan_id`, in registration order (one level: grandchildren are not listed).
  std::vector<std::shared_ptr<ExecutionPlan>> list_versions(std::string_view plan_id) const;

 protected:
  // Tags are the texts in a plan's `metadata["tags"]` list; a plan without that list has none.
  // A category matches a text `metadata["category"]` equal to it.
  std::vector<std::shared_ptr<ExecutionPlan>> do_search(
      const SearchPlansOptions& options) const override;

 private:
  // Keyed by id, in the order each id was first registered.
  host::OrderedMap<std::string, std::shared_ptr<ExecutionPlan>> plans_;
};

}  // namespace korvel::runtime::planning
