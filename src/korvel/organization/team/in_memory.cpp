#include "korvel/organization/team/in_memory.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::organization::team {

using interfaces::TeamPtr;

async::Task<void> InMemoryTeamManager::create(TeamPtr team) {
  if (!team) throw host::TypeError("team must not be null");
  for (const auto& member : team->member_agent_ids) agent_teams_[member] = team->team_id;
  std::string id = team->team_id;
  teams_.insert_or_assign(std::move(id), std::move(team));
  co_return;
}

async::Task<void> InMemoryTeamManager::disband(std::string team_id) {
  std::optional<TeamPtr> removed = teams_.pop(team_id);
  if (!removed) co_return;
  for (const auto& member : (*removed)->member_agent_ids) agent_teams_.erase(member);
}

async::Task<void> InMemoryTeamManager::add(std::string team_id, std::string agent_id) {
  TeamPtr* team = teams_.get(team_id);
  if (team == nullptr) co_return;
  auto& members = (*team)->member_agent_ids;
  if (std::find(members.begin(), members.end(), agent_id) != members.end()) co_return;
  members.push_back(agent_id);
  agent_teams_[agent_id] = team_id;
}

async::Task<void> InMemoryTeamManager::remove(std::string team_id, std::string agent_id) {
  TeamPtr* team = teams_.get(team_id);
  if (team == nullptr) co_return;
  std::vector<std::string> kept;
  for (const auto& member : (*team)->member_agent_ids) {
    if (member != agent_id) kept.push_back(member);
  }
  (*team)->member_agent_ids = std::move(kept);
  agent_teams_.erase(agent_id);
}

async::Task<void> InMemoryTeamManager::set_lead(std::string team_id, std::string agent_id) {
  if (TeamPtr* team = teams_.get(team_id)) (*team)->lead_agent_id = std::move(agent_id);
  co_return;
}

async::Task<TeamPtr> InMemoryTeamManager::get(std::string team_id) {
  const TeamPtr* team = teams_.get(team_id);
  co_return team == nullptr ? nullptr : *team;
}

async::Task<TeamPtr> InMemoryTeamManager::get_agent_team(std::string agent_id) {
  const auto entry = agent_teams_.find(agent_id);
  if (entry == agent_teams_.end() || entry->second.empty()) co_return nullptr;
  const TeamPtr* team = teams_.get(entry->second);
  co_return team == nullptr ? nullptr : *team;
}

async::Task<std::vector<TeamPtr>> InMemoryTeamManager::do_all(std::optional<std::string> domain) {
  std::vector<TeamPtr> out;
  for (const auto& [id, team] : teams_) {
    if (!domain || team->domain == *domain) out.push_back(team);
  }
  co_return out;
}

}  // namespace korvel::organization::team
