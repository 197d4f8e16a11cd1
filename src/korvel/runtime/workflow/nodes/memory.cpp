#include "korvel/runtime/workflow/nodes/memory.hpp"

#include <string>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/contracts.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/pipeline/results.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/runtime/runtime.hpp"
#include "korvel/memory/tenant.hpp"
#include "korvel/memory/types.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

namespace {

// "store", "search", or empty when the configuration does not tell.
std::string operation_of(const NodeDefinition& node) {
  if (const Value* operation = host::find_key(node.config, "operation")) {
    std::string text = host::str_form(*operation);
    return text == "store" || text == "search" ? text : std::string();
  }
  const bool content = host::find_key(node.config, "content") != nullptr;
  const bool query = host::find_key(node.config, "query") != nullptr;
  if (content == query) return {};
  return content ? "store" : "search";
}

memory::MemoryType memory_type_of(const Value& value) {
  if (value.is_string())
    return host::parse<memory::MemoryType>(value.get_ref<const std::string&>());
  throw host::ValueError(host::repr(value) + " is not a valid MemoryType");
}

// The configured "tenant" as given (null stands for none, which the store refuses), or the run's.
std::string tenant_of(const NodeDefinition& node, const WorkflowContext& context) {
  const Value* tenant = host::find_key(node.config, "tenant");
  if (tenant == nullptr) return memory_tenant(context.tenant_id);
  return tenant->is_null() ? std::string() : host::as_string(*tenant);
}

}  // namespace

std::string memory_tenant(const std::optional<std::string>& tenant_id) {
  return tenant_id.value_or("default");
}

MemoryNode::MemoryNode(std::shared_ptr<memory::pipeline::MemoryPipeline> store,
                       std::shared_ptr<memory::pipeline::MemoryPipeline> search,
                       MemoryNodeOptions options)
    : store_(std::move(store)), search_(std::move(search)), memory_(std::move(options.memory)) {}

async::Task<NodeOutput> MemoryNode::execute(const NodeDefinition& node,
                                            const WorkflowContext& context) {
  const std::string operation = operation_of(node);
  if (operation == "store") co_return co_await execute_store(node, context);
  if (operation == "search") co_return co_await execute_search(node, context);
  if (const Value* configured = host::find_key(node.config, "operation")) {
    co_return fail(node, "unknown memory operation: " + host::repr(*configured));
  }
  co_return fail(node,
                 "cannot determine memory operation: set config['operation'] to 'store' or "
                 "'search'");
}

async::Task<bool> MemoryNode::validate(const NodeDefinition& node) {
  co_return !operation_of(node).empty();
}

async::Task<NodeOutput> MemoryNode::execute_store(const NodeDefinition& node,
                                                  const WorkflowContext& context) {
  if (memory_ == nullptr && store_ == nullptr) co_return fail(node, "no store pipeline configured");
  ConfigEntry content = resolve_config_entry(node, "content", context);
  if (content.failure) co_return std::move(*content.failure);
  memory::MemoryType memory_type = memory::MemoryType::FACT;
  if (const Value* configured = host::find_key(node.config, "memory_type")) {
    try {
      memory_type = memory_type_of(*configured);
    } catch (const host::ValueError& refusal) {
      co_return fail(node, std::string("invalid memory_type: ") + refusal.what());
    }
  }
  const host::Timestamp now = host::now_utc();
  std::string tenant = tenant_of(node, context);
  auto record = std::make_shared<memory::MemoryRecord>(memory::MemoryRecord{
      .id = host::uuid4(),
      .content = host::str_form(content.value),
      .memory_type = memory_type,
      .tenant = tenant,
      .version = 1,
      .metadata = Value::object(),
      .created_at = now,
      .updated_at = now,
  });
  const std::string id = record->id;
  memory::pipeline::PipelineResult result;
  if (memory_ != nullptr) {
    result = co_await memory_->store(std::move(record),
                                     memory::TenantContext{.tenant_id = std::move(tenant)});
  } else {
    memory::pipeline::StoreRequest request;
    request.record = std::move(record);
    result = co_await store_->execute(request);
  }
  NodeOutput output{.node_name = node.name,
                    .success = result.success,
                    .output = Value{{"id", id}, {"stored", result.success}}};
  if (!result.success) output.error = result.error;
  co_return output;
}

async::Task<NodeOutput> MemoryNode::execute_search(const NodeDefinition& node,
                                                   const WorkflowContext& context) {
  if (memory_ == nullptr && search_ == nullptr) {
    co_return fail(node, "no search pipeline configured");
  }
  ConfigEntry query = resolve_config_entry(node, "query", context);
  if (query.failure) co_return std::move(*query.failure);
  memory::MemorySearchQuery search_query{.text = host::str_form(query.value)};
  if (const Value* limit = host::find_key(node.config, "limit")) {
    search_query.limit =
        limit->is_null() ? std::nullopt : std::optional<std::int64_t>(host::as_int(*limit));
  }
  memory::TenantContext tenant{.tenant_id = tenant_of(node, context)};
  memory::pipeline::PipelineResult result;
  if (memory_ != nullptr) {
    result = co_await memory_->search(std::move(search_query), std::move(tenant));
  } else {
    memory::pipeline::SearchRequest request;
    request.query = std::move(search_query);
    request.context = std::move(tenant);
    result = co_await search_->execute(request);
  }
  if (!result.success) {
    co_return fail(node, result.error.value_or("").empty() ? std::string("memory search failed")
                                                           : *result.error);
  }
  Value hits = Value::array();
  if (const memory::pipeline::SearchPage* page = result.page()) {
    for (const memory::MemoryRecord& hit : page->items) {
      hits.push_back(Value{{"id", hit.id}, {"content", hit.content}});
    }
  }
  const auto count = static_cast<std::int64_t>(hits.size());
  co_return NodeOutput{.node_name = node.name,
                       .success = true,
                       .output = Value{{"results", std::move(hits)}, {"count", count}}};
}

}  // namespace korvel::runtime::workflow::nodes
