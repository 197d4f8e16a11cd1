#include "korvel/runtime/workflow/registry.hpp"

#include <algorithm>

namespace korvel::runtime::workflow {

async::Task<void> InMemoryWorkflowRegistry::register_(
    std::shared_ptr<WorkflowDefinition> definition) {
  latest_.insert_or_assign(definition->name, definition);
  versions_.insert_or_assign({definition->name, definition->version}, std::move(definition));
  co_return;
}

async::Task<std::shared_ptr<WorkflowDefinition>> InMemoryWorkflowRegistry::do_get(
    std::string name, std::optional<std::string> version) {
  if (!version) {
    const auto* found = latest_.get(name);
    co_return found ? *found : nullptr;
  }
  auto found = versions_.find({std::move(name), std::move(*version)});
  co_return found == versions_.end() ? nullptr : found->second;
}

async::Task<std::vector<WorkflowDescriptor>> InMemoryWorkflowRegistry::do_list_workflows(
    ListWorkflowsOptions options) {
  std::vector<WorkflowDescriptor> listed;
  for (const auto& [name, definition] : latest_) {
    if (options.enabled && !definition->enabled) continue;
    if (options.tag && !options.tag->empty() &&
        std::find(definition->tags.begin(), definition->tags.end(), *options.tag) ==
            definition->tags.end()) {
      continue;
    }
    if (options.category && !options.category->empty() &&
        definition->category != options.category) {
      continue;
    }
    listed.push_back({.name = definition->name,
                      .version = definition->version,
                      .description = definition->description,
                      .tags = definition->tags,
                      .category = definition->category,
                      .enabled = definition->enabled,
                      .node_count = static_cast<std::int64_t>(definition->nodes.size()),
                      .created_at = 0.0,
                      .updated_at = 0.0});
  }
  co_return listed;
}

}  // namespace korvel::runtime::workflow
