#include "korvel/organization/observability/metrics.hpp"

#include <vector>

namespace korvel::organization::observability {

const Value& ORGANIZATION_METRICS() {
  static const Value catalogue = [] {
    struct Entry {
      const char* name;
      const char* type;
      const char* description;
    };
    const std::vector<Entry> entries = {
        {"organization.agents.registered", "gauge", "Number of registered agents"},
        {"organization.agents.active", "gauge", "Number of active agents"},
        {"organization.routing.requests", "counter", "Total routing requests"},
        {"organization.routing.latency", "histogram", "Routing latency ms"},
        {"organization.delegation.total", "counter", "Total delegations"},
        {"organization.delegation.success", "counter", "Successful delegations"},
        {"organization.delegation.failed", "counter", "Failed delegations"},
        {"organization.teams.total", "gauge", "Total teams"},
        {"organization.responsibilities.total", "gauge", "Total responsibilities"},
        {"organization.conflicts.total", "counter", "Total conflicts detected"},
    };
    Value out = Value::object();
    for (const auto& entry : entries) {
      out[entry.name] = Value{{"type", entry.type}, {"description", entry.description}};
    }
    return out;
  }();
  return catalogue;
}

}  // namespace korvel::organization::observability
