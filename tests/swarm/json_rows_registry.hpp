// A registry of the host's own that keeps its members as JSON rows, as a directory over a
// database or a wire does: it stores the text form of what it is handed, and each read hands out
// a fresh descriptor made from a row. A write lands after its round trip (`round_trip`), so a
// registration is under way while tasks are given and completed. For the load suites.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/async/sleep.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/swarm/interfaces/registry.hpp"

namespace korvel::swarm::test {

class JsonRowsRegistry : public interfaces::AgentOrganizationRegistry {
 public:
  // Each write answers after `write_ms`.
  explicit JsonRowsRegistry(double write_ms = 0) : write_ms_(write_ms) {}

 protected:
  // The round trip of one write, awaited before it lands.
  virtual async::Task<void> round_trip() {
    if (write_ms_ > 0) co_await async::sleep(write_ms_);
  }

  async::Task<void> do_register(interfaces::OrganizationPtr descriptor,
                                interfaces::Tenant tenant) override {
    Value row = host::to_value(*descriptor);
    co_await round_trip();
    rows_[tenant].insert_or_assign(descriptor->organization_id, std::move(row));
  }
  async::Task<void> do_unregister(std::string id, interfaces::Tenant tenant) override {
    co_await round_trip();
    const auto rows = rows_.find(tenant);
    if (rows != rows_.end()) rows->second.erase(id);
  }
  async::Task<interfaces::OrganizationPtr> do_get(std::string id,
                                                  interfaces::Tenant tenant) override {
    const auto rows = rows_.find(tenant);
    const Value* row = rows == rows_.end() ? nullptr : rows->second.get(id);
    co_return row ? made_from(*row) : nullptr;
  }
  async::Task<interfaces::OrganizationList> do_list_organizations(
      std::optional<std::string> domain, interfaces::Tenant tenant) override {
    interfaces::OrganizationList out;
    const auto rows = rows_.find(tenant);
    if (rows == rows_.end()) co_return out;
    for (const auto& [id, row] : rows->second) {
      interfaces::OrganizationPtr made = made_from(row);
      if (!domain || made->domain == *domain) out.push_back(std::move(made));
    }
    co_return out;
  }
  async::Task<interfaces::OrganizationList> do_find_by_domain(std::string domain,
                                                              interfaces::Tenant tenant) override {
    co_return co_await do_list_organizations(std::move(domain), std::move(tenant));
  }

 private:
  static interfaces::OrganizationPtr made_from(const Value& row) {
    return std::make_shared<types::OrganizationDescriptor>(
        host::from_value<types::OrganizationDescriptor>(row));
  }

  double write_ms_;
  std::map<interfaces::Tenant, OrderedMap<std::string, Value>> rows_;
};

}  // namespace korvel::swarm::test
