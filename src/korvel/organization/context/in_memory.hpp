// `InMemoryOrganizationContextManager`: one shared context per organization id and one private
// context per agent id, created on first use and handed out shared; the two maps are unrelated.
//
//   InMemoryOrganizationContextManager contexts;
//   co_await contexts.update_local("a1", Value{{"draft", 2}});
//   Value data = co_await contexts.merge("a1");   // {"draft": 2}, a copy
#pragma once

#include <memory>
#include <string>

#include "korvel/host/text_hash.hpp"
#include "korvel/organization/interfaces/context.hpp"

namespace korvel::organization::context {

class InMemoryOrganizationContextManager : public interfaces::OrganizationContextManager {
 public:
  async::Task<std::shared_ptr<types::SharedOrganizationContext>> get_shared(
      std::string organization_id) override;
  // Writes each entry of `data` (a map; anything else writes nothing) into `shared_data`.
  async::Task<void> update_shared(std::string organization_id, Value data) override;
  async::Task<std::shared_ptr<types::AgentLocalContext>> get_local(std::string agent_id) override;
  async::Task<void> update_local(std::string agent_id, Value data) override;
  // A copy of the agent's `local_data`; shared data takes no part.
  async::Task<Value> merge(std::string agent_id) override;

 private:
  std::shared_ptr<types::SharedOrganizationContext>& shared(const std::string& organization_id);
  std::shared_ptr<types::AgentLocalContext>& local(const std::string& agent_id);

  host::TextHashMap<std::shared_ptr<types::SharedOrganizationContext>> shared_;
  host::TextHashMap<std::shared_ptr<types::AgentLocalContext>> local_;
};

}  // namespace korvel::organization::context
