// `TeamManager`: the organization's teams of agents.
//
//   co_await teams.create(std::make_shared<types::AgentTeam>(
//       types::AgentTeam{.team_id = "t1", .member_agent_ids = {"a1"}}));
//   co_await teams.add("t1", "a2");
//   auto team = co_await teams.get_agent_team("a2");   // t1
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::interfaces {

using TeamPtr = std::shared_ptr<types::AgentTeam>;

class TeamManager {
 public:
  virtual ~TeamManager() = default;
  virtual async::Task<void> create(TeamPtr team) = 0;
  virtual async::Task<void> disband(std::string team_id) = 0;
  virtual async::Task<void> add(std::string team_id, std::string agent_id) = 0;
  virtual async::Task<void> remove(std::string team_id, std::string agent_id) = 0;
  virtual async::Task<void> set_lead(std::string team_id, std::string agent_id) = 0;
  // The team of that id, or null.
  virtual async::Task<TeamPtr> get(std::string team_id) = 0;
  // The agent's team, or null.
  virtual async::Task<TeamPtr> get_agent_team(std::string agent_id) = 0;
  // Every team, or those whose `domain` equals `domain` when given.
  async::Task<std::vector<TeamPtr>> all(std::optional<std::string> domain = std::nullopt) {
    return do_all(std::move(domain));
  }

 protected:
  virtual async::Task<std::vector<TeamPtr>> do_all(std::optional<std::string> domain) = 0;
};

}  // namespace korvel::organization::interfaces
