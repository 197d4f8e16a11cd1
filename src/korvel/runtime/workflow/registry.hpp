// The in-memory definition registry: definitions by name and by (name, version), the one
// registered last under a name being its latest whatever its version.
//
// Definitions are shared, not copied: a change to a registered definition shows in later lookups
// and listings. Nothing is ever removed. Use from one event loop; it takes no lock.
//
//   korvel::runtime::workflow::InMemoryWorkflowRegistry registry;
//   co_await registry.register_(std::make_shared<korvel::runtime::workflow::WorkflowDefinition>(
//       korvel::runtime::workflow::WorkflowDefinition{.name = "etl", .version = "2"}));
//   auto latest = co_await registry.get("etl");         // version "2"
//   auto missing = co_await registry.get("etl", "1");   // null: no fallback to the latest
//   auto listed = co_await registry.list_workflows({.tag = "nightly"});
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow {

class InMemoryWorkflowRegistry : public WorkflowRegistryInterface {
 public:
  async::Task<void> register_(std::shared_ptr<WorkflowDefinition> definition) override;

 protected:
  async::Task<std::shared_ptr<WorkflowDefinition>> do_get(
      std::string name, std::optional<std::string> version) override;
  async::Task<std::vector<WorkflowDescriptor>> do_list_workflows(
      ListWorkflowsOptions options) override;

 private:
  // Names in first-registration order; the listing follows it.
  host::OrderedMap<std::string, std::shared_ptr<WorkflowDefinition>> latest_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<WorkflowDefinition>> versions_;
};

}  // namespace korvel::runtime::workflow
