// Helpers shared by the swarm suites.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::test {

template <class T>
T drive(async::Task<T> task) {
  return async::run(std::move(task), {.virtual_time = true});
}

inline std::shared_ptr<types::OrganizationDescriptor> org(types::OrganizationDescriptor d) {
  return std::make_shared<types::OrganizationDescriptor>(std::move(d));
}

inline std::shared_ptr<types::OrganizationDescriptor> org(std::string id) {
  return org(types::OrganizationDescriptor{.organization_id = std::move(id)});
}

template <class T>
std::vector<std::string> ids(const std::vector<std::shared_ptr<T>>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) {
    if constexpr (
        requires { record->organization_id; } && !requires { record->vote_id; } &&
        !requires { record->assignment_id; }) {
      out.push_back(record->organization_id);
    } else if constexpr (requires { record->session_id; }) {
      out.push_back(record->session_id);
    } else if constexpr (requires { record->rule_id; }) {
      out.push_back(record->rule_id);
    } else if constexpr (requires { record->assignment_id; }) {
      out.push_back(record->assignment_id);
    } else {
      out.push_back(record->conflict_id);
    }
  }
  return out;
}

}  // namespace korvel::swarm::test
