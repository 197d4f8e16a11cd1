#include "korvel/organization/observability/events.hpp"

#include <string>
#include <vector>

namespace korvel::organization::observability {

const Value& ORGANIZATION_EVENTS() {
  static const Value catalogue = [] {
    struct Entry {
      const char* name;
      const char* description;
      std::vector<std::string> payload;
    };
    const std::vector<Entry> entries = {
        {"organization.agent.registered", "Agent registered", {"agent_id", "name"}},
        {"organization.agent.unregistered", "Agent unregistered", {"agent_id"}},
        {"organization.agent.routed", "Agent routed", {"capability", "selected_agent"}},
        {"organization.delegation.started", "Delegation started", {"delegation_id"}},
        {"organization.delegation.completed", "Delegation completed", {"delegation_id", "status"}},
        {"organization.delegation.failed", "Delegation failed", {"delegation_id", "error"}},
        {"organization.responsibility.assigned", "Responsibility assigned", {"responsibility_id"}},
        {"organization.responsibility.revoked", "Responsibility revoked", {"responsibility_id"}},
        {"organization.conflict.detected", "Conflict detected", {"conflict_id"}},
        {"organization.conflict.resolved", "Conflict resolved", {"conflict_id"}},
        {"organization.team.created", "Team created", {"team_id", "name"}},
        {"organization.team.disbanded", "Team disbanded", {"team_id"}},
        {"organization.team.member_added", "Member added", {"team_id", "agent_id"}},
        {"organization.team.member_removed", "Member removed", {"team_id", "agent_id"}},
        {"organization.agents.composed", "Agents composed", {"parent_agent", "child_agents"}},
    };
    Value out = Value::object();
    for (const auto& entry : entries) {
      out[entry.name] = Value{{"description", entry.description}, {"payload", entry.payload}};
    }
    return out;
  }();
  return catalogue;
}

}  // namespace korvel::organization::observability
