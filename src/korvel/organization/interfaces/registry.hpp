// `AgentRegistry`: the store of an organization's agent descriptors, in tenant namespaces.
//
// Every operation works in the namespace of its trailing `tenant` (absent: the default
// namespace). Registering an id again replaces the descriptor; unknown ids are no error.
//
//   co_await registry.register_(std::make_shared<types::AgentDescriptor>(
//       types::AgentDescriptor{.agent_id = "a1", .capabilities = {"draft"}}));
//   auto writers = co_await registry.find_by_capability("draft");
//   co_await registry.update("a1", Value{{"current_load", 1}}, "acme");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::interfaces {

using Tenant = std::optional<std::string>;
using DescriptorPtr = std::shared_ptr<types::AgentDescriptor>;
using DescriptorList = std::vector<DescriptorPtr>;

class AgentRegistry {
 public:
  virtual ~AgentRegistry() = default;

  // Files `descriptor` under its `agent_id`, replacing one of that id.
  async::Task<void> register_(DescriptorPtr descriptor, Tenant tenant = std::nullopt) {
    return do_register(std::move(descriptor), std::move(tenant));
  }
  // Removes the id; an unknown id is ignored.
  async::Task<void> unregister(std::string agent_id, Tenant tenant = std::nullopt) {
    return do_unregister(std::move(agent_id), std::move(tenant));
  }
  // The stored descriptor itself, or null.
  async::Task<DescriptorPtr> get(std::string agent_id, Tenant tenant = std::nullopt) {
    return do_get(std::move(agent_id), std::move(tenant));
  }
  // Sets each field of the stored descriptor named by a key of the map `updates`; other keys
  // are skipped and an unknown id changes nothing.
  async::Task<void> update(std::string agent_id, Value updates, Tenant tenant = std::nullopt) {
    return do_update(std::move(agent_id), std::move(updates), std::move(tenant));
  }
  // The descriptors of the namespace, kept to `domain` and to the status text `status` where
  // given (an empty text filters like any other).
  async::Task<DescriptorList> all(std::optional<std::string> domain = std::nullopt,
                                  std::optional<std::string> status = std::nullopt,
                                  Tenant tenant = std::nullopt) {
    return do_all(std::move(domain), std::move(status), std::move(tenant));
  }
  // The descriptors whose `capabilities` hold `capability`.
  async::Task<DescriptorList> find_by_capability(std::string capability,
                                                 Tenant tenant = std::nullopt) {
    return do_find_by_capability(std::move(capability), std::move(tenant));
  }
  // The number of descriptors stored in the namespace.
  async::Task<std::int64_t> count(Tenant tenant = std::nullopt) {
    return do_count(std::move(tenant));
  }

 protected:
  virtual async::Task<void> do_register(DescriptorPtr descriptor, Tenant tenant) = 0;
  virtual async::Task<void> do_unregister(std::string agent_id, Tenant tenant) = 0;
  virtual async::Task<DescriptorPtr> do_get(std::string agent_id, Tenant tenant) = 0;
  virtual async::Task<void> do_update(std::string agent_id, Value updates, Tenant tenant) = 0;
  virtual async::Task<DescriptorList> do_all(std::optional<std::string> domain,
                                             std::optional<std::string> status, Tenant tenant) = 0;
  virtual async::Task<DescriptorList> do_find_by_capability(std::string capability,
                                                            Tenant tenant) = 0;
  virtual async::Task<std::int64_t> do_count(Tenant tenant) = 0;
};

}  // namespace korvel::organization::interfaces
