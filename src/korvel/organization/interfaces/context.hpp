// `OrganizationContextManager`: context shared by an organization's agents and private to each
// agent. Contexts are created on first use and handed out shared.
//
//   co_await contexts.update_shared("org1", Value{{"goal", "ship"}});
//   auto shared = co_await contexts.get_shared("org1");   // shared->shared_data["goal"]
//   Value mine = co_await contexts.merge("a1");            // a copy of a1's local data
#pragma once

#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::interfaces {

class OrganizationContextManager {
 public:
  virtual ~OrganizationContextManager() = default;
  virtual async::Task<std::shared_ptr<types::SharedOrganizationContext>> get_shared(
      std::string organization_id) = 0;
  // Writes each entry of the map `data` into the organization's `shared_data`.
  virtual async::Task<void> update_shared(std::string organization_id, Value data) = 0;
  virtual async::Task<std::shared_ptr<types::AgentLocalContext>> get_local(
      std::string agent_id) = 0;
  // Writes each entry of the map `data` into the agent's `local_data`.
  virtual async::Task<void> update_local(std::string agent_id, Value data) = 0;
  // The agent's context data as a new map.
  virtual async::Task<Value> merge(std::string agent_id) = 0;
};

}  // namespace korvel::organization::interfaces
