// Helpers shared by the organization suites.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::test {

template <class T>
T drive(async::Task<T> task) {
  return async::run(std::move(task), {.virtual_time = true});
}

inline std::shared_ptr<types::AgentDescriptor> agent(types::AgentDescriptor descriptor) {
  return std::make_shared<types::AgentDescriptor>(std::move(descriptor));
}

template <class T>
std::vector<std::string> ids(const std::vector<std::shared_ptr<T>>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) {
    if constexpr (
        requires { record->agent_id; } && !requires { record->responsibility_id; }) {
      out.push_back(record->agent_id);
    } else if constexpr (requires { record->responsibility_id; }) {
      out.push_back(record->responsibility_id);
    } else if constexpr (requires { record->team_id; }) {
      out.push_back(record->team_id);
    } else {
      out.push_back(record->conflict_id);
    }
  }
  return out;
}

}  // namespace korvel::organization::test
