// `InMemoryTeamManager`: teams by id, and per agent the id of one team (the one it joined
// last), in memory.
//
// `create` points each listed member at the team; `add` appends an agent not yet listed and
// points it at the team; `remove` drops every occurrence of the agent and its index entry
// (whatever team that names); `disband` drops the team and its listed members' entries. The
// index is not rebuilt from member lists, so it follows only these operations. Teams are the
// callers' own objects, handed back shared; unknown ids change nothing.
//
//   InMemoryTeamManager teams;
//   co_await teams.create(std::make_shared<types::AgentTeam>(
//       types::AgentTeam{.team_id = "t1", .member_agent_ids = {"a1", "a2"}}));
//   co_await teams.set_lead("t1", "a1");
#pragma once

#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/organization/interfaces/team.hpp"

namespace korvel::organization::team {

class InMemoryTeamManager : public interfaces::TeamManager {
 public:
  // TypeError "team must not be null" for null.
  async::Task<void> create(interfaces::TeamPtr team) override;
  async::Task<void> disband(std::string team_id) override;
  async::Task<void> add(std::string team_id, std::string agent_id) override;
  async::Task<void> remove(std::string team_id, std::string agent_id) override;
  async::Task<void> set_lead(std::string team_id, std::string agent_id) override;
  async::Task<interfaces::TeamPtr> get(std::string team_id) override;
  // Null when the agent has no entry, an empty one, or one naming no held team.
  async::Task<interfaces::TeamPtr> get_agent_team(std::string agent_id) override;

 protected:
  async::Task<std::vector<interfaces::TeamPtr>> do_all(std::optional<std::string> domain) override;

 private:
  OrderedMap<std::string, interfaces::TeamPtr> teams_;
  host::TextHashMap<std::string> agent_teams_;
};

}  // namespace korvel::organization::team
