// `InMemoryAgentRegistry`: agent descriptors in tenant namespaces, in memory.
//
// A namespace is the tenant as the library's tenancy rules resolve it (absent: "__default__";
// "__default__" given explicitly is refused with ValueError before anything happens); it comes
// into being with the first registration into it and is never removed. Descriptors are the
// callers' own objects, handed back shared. Listings (`all`, `find_by_capability`) leave out an
// agent whose metadata "routable" is the boolean false; `get`, `update`, `count` see it.
//
//   InMemoryAgentRegistry registry;
//   co_await registry.register_(std::make_shared<types::AgentDescriptor>(
//       types::AgentDescriptor{.agent_id = "a1", .domain = "legal"}), "acme");
//   auto legal = co_await registry.all("legal", std::nullopt, "acme");
#pragma once

#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/organization/interfaces/registry.hpp"

namespace korvel::organization::registry {

class InMemoryAgentRegistry : public interfaces::AgentRegistry {
 public:
  using Bucket = OrderedMap<std::string, interfaces::DescriptorPtr>;

  // A copy of every namespace's map in creation order (the descriptors themselves shared).
  OrderedMap<std::string, Bucket> namespaces() const;

  // The synchronous forms of `get`, `update` and `all` (the registry never suspends).
  interfaces::DescriptorPtr get_now(const std::string& agent_id,
                                    const interfaces::Tenant& tenant = std::nullopt) const;
  void update_now(const std::string& agent_id, const Value& updates,
                  const interfaces::Tenant& tenant = std::nullopt);
  interfaces::DescriptorList all_now(const std::optional<std::string>& domain = std::nullopt,
                                     const std::optional<std::string>& status = std::nullopt,
                                     const interfaces::Tenant& tenant = std::nullopt) const;

 protected:
  // TypeError "descriptor must not be null" for a null descriptor.
  async::Task<void> do_register(interfaces::DescriptorPtr descriptor,
                                interfaces::Tenant tenant) override;
  async::Task<void> do_unregister(std::string agent_id, interfaces::Tenant tenant) override;
  async::Task<interfaces::DescriptorPtr> do_get(std::string agent_id,
                                                interfaces::Tenant tenant) override;
  // Decodes each value as its field's type (see `types::set_descriptor_fields`).
  async::Task<void> do_update(std::string agent_id, Value updates,
                              interfaces::Tenant tenant) override;
  async::Task<interfaces::DescriptorList> do_all(std::optional<std::string> domain,
                                                 std::optional<std::string> status,
                                                 interfaces::Tenant tenant) override;
  async::Task<interfaces::DescriptorList> do_find_by_capability(std::string capability,
                                                                interfaces::Tenant tenant) override;
  async::Task<std::int64_t> do_count(interfaces::Tenant tenant) override;

 private:
  const Bucket* read(const interfaces::Tenant& tenant) const;

  OrderedMap<std::string, Bucket> buckets_;
};

// Whether the registry lists `agent`: unless its metadata "routable" is the boolean false.
bool listed(const types::AgentDescriptor& agent);

}  // namespace korvel::organization::registry
