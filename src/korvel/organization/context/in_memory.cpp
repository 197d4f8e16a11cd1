#include "korvel/organization/context/in_memory.hpp"

#include <utility>

namespace korvel::organization::context {

namespace {

void write_into(Value& target, const Value& data) {
  if (!target.is_object()) target = Value::object();
  if (!data.is_object()) return;
  for (const auto& [key, value] : data.items()) target[key] = value;
}

}  // namespace

std::shared_ptr<types::SharedOrganizationContext>& InMemoryOrganizationContextManager::shared(
    const std::string& organization_id) {
  auto& context = shared_[organization_id];
  if (!context) {
    context = std::make_shared<types::SharedOrganizationContext>(
        types::SharedOrganizationContext{.organization_id = organization_id});
  }
  return context;
}

std::shared_ptr<types::AgentLocalContext>& InMemoryOrganizationContextManager::local(
    const std::string& agent_id) {
  auto& context = local_[agent_id];
  if (!context) {
    context =
        std::make_shared<types::AgentLocalContext>(types::AgentLocalContext{.agent_id = agent_id});
  }
  return context;
}

async::Task<std::shared_ptr<types::SharedOrganizationContext>>
InMemoryOrganizationContextManager::get_shared(std::string organization_id) {
  co_return shared(organization_id);
}

async::Task<void> InMemoryOrganizationContextManager::update_shared(std::string organization_id,
                                                                    Value data) {
  write_into(shared(organization_id)->shared_data, data);
  co_return;
}

async::Task<std::shared_ptr<types::AgentLocalContext>>
InMemoryOrganizationContextManager::get_local(std::string agent_id) {
  co_return local(agent_id);
}

async::Task<void> InMemoryOrganizationContextManager::update_local(std::string agent_id,
                                                                   Value data) {
  write_into(local(agent_id)->local_data, data);
  co_return;
}

async::Task<Value> InMemoryOrganizationContextManager::merge(std::string agent_id) {
  co_return local(agent_id)->local_data;
}

}  // namespace korvel::organization::context
