#include "korvel/organization/registry/in_memory.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::organization::registry {

using interfaces::DescriptorList;
using interfaces::DescriptorPtr;
using interfaces::Tenant;
using runtime::knowledge::resolve_tenant;

bool listed(const types::AgentDescriptor& agent) {
  if (!agent.metadata.is_object()) return true;
  const auto found = agent.metadata.find("routable");
  return found == agent.metadata.end() || !(found->is_boolean() && !found->get<bool>());
}

OrderedMap<std::string, InMemoryAgentRegistry::Bucket> InMemoryAgentRegistry::namespaces() const {
  return buckets_;
}

const InMemoryAgentRegistry::Bucket* InMemoryAgentRegistry::read(const Tenant& tenant) const {
  return buckets_.get(resolve_tenant(tenant));
}

DescriptorPtr InMemoryAgentRegistry::get_now(const std::string& agent_id,
                                             const Tenant& tenant) const {
  const Bucket* bucket = read(tenant);
  if (bucket == nullptr) return nullptr;
  const DescriptorPtr* found = bucket->get(agent_id);
  return found == nullptr ? nullptr : *found;
}

void InMemoryAgentRegistry::update_now(const std::string& agent_id, const Value& updates,
                                       const Tenant& tenant) {
  if (DescriptorPtr descriptor = get_now(agent_id, tenant)) {
    types::set_descriptor_fields(*descriptor, updates);
  }
}

DescriptorList InMemoryAgentRegistry::all_now(const std::optional<std::string>& domain,
                                              const std::optional<std::string>& status,
                                              const Tenant& tenant) const {
  DescriptorList out;
  const Bucket* bucket = read(tenant);
  if (bucket == nullptr) return out;
  for (const auto& [id, agent] : *bucket) {
    if (!listed(*agent)) continue;
    if (domain && agent->domain != *domain) continue;
    if (status && to_string(agent->status) != *status) continue;
    out.push_back(agent);
  }
  return out;
}

async::Task<void> InMemoryAgentRegistry::do_register(DescriptorPtr descriptor, Tenant tenant) {
  std::string space = resolve_tenant(tenant);
  if (!descriptor) throw host::TypeError("descriptor must not be null");
  std::string id = descriptor->agent_id;
  buckets_[std::move(space)].insert_or_assign(std::move(id), std::move(descriptor));
  co_return;
}

async::Task<void> InMemoryAgentRegistry::do_unregister(std::string agent_id, Tenant tenant) {
  if (Bucket* bucket = buckets_.get(resolve_tenant(tenant))) bucket->erase(agent_id);
  co_return;
}

async::Task<DescriptorPtr> InMemoryAgentRegistry::do_get(std::string agent_id, Tenant tenant) {
  co_return get_now(agent_id, tenant);
}

async::Task<void> InMemoryAgentRegistry::do_update(std::string agent_id, Value updates,
                                                   Tenant tenant) {
  update_now(agent_id, updates, tenant);
  co_return;
}

async::Task<DescriptorList> InMemoryAgentRegistry::do_all(std::optional<std::string> domain,
                                                          std::optional<std::string> status,
                                                          Tenant tenant) {
  co_return all_now(domain, status, tenant);
}

async::Task<DescriptorList> InMemoryAgentRegistry::do_find_by_capability(std::string capability,
                                                                         Tenant tenant) {
  DescriptorList out;
  if (const Bucket* bucket = read(tenant)) {
    for (const auto& [id, agent] : *bucket) {
      if (!listed(*agent)) continue;
      if (std::find(agent->capabilities.begin(), agent->capabilities.end(), capability) !=
          agent->capabilities.end()) {
        out.push_back(agent);
      }
    }
  }
  co_return out;
}

async::Task<std::int64_t> InMemoryAgentRegistry::do_count(Tenant tenant) {
  const Bucket* bucket = read(tenant);
  co_return bucket == nullptr ? 0 : static_cast<std::int64_t>(bucket->size());
}

}  // namespace korvel::organization::registry
