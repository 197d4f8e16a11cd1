#include "korvel/organization/responsibility/in_memory.hpp"

#include <algorithm>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/host/length_prefixed.hpp"

namespace korvel::organization::responsibility {

using interfaces::ConflictPtr;
using interfaces::ResponsibilityPtr;
using types::ResponsibilityType;

namespace {

std::string pair_key(const std::string& a, const std::string& b) {
  return host::length_prefixed(a) + b;
}

bool lists(const types::Responsibility& responsibility, const std::string& capability) {
  return std::find(responsibility.capabilities.begin(), responsibility.capabilities.end(),
                   capability) != responsibility.capabilities.end();
}

}  // namespace

async::Task<void> InMemoryResponsibilityManager::assign(ResponsibilityPtr responsibility) {
  if (!responsibility) throw host::TypeError("responsibility must not be null");
  std::string id = responsibility->responsibility_id;
  responsibilities_.insert_or_assign(std::move(id), std::move(responsibility));
  co_return;
}

async::Task<void> InMemoryResponsibilityManager::revoke(std::string responsibility_id) {
  responsibilities_.erase(responsibility_id);
  co_return;
}

async::Task<std::vector<ResponsibilityPtr>> InMemoryResponsibilityManager::get_responsibilities(
    std::string agent_id) {
  std::vector<ResponsibilityPtr> out;
  for (const auto& [id, responsibility] : responsibilities_) {
    if (responsibility->agent_id == agent_id) out.push_back(responsibility);
  }
  co_return out;
}

async::Task<ResponsibilityPtr> InMemoryResponsibilityManager::find_owner(std::string capability) {
  for (const auto& [id, responsibility] : responsibilities_) {
    if (responsibility->responsibility_type == ResponsibilityType::OWNERSHIP &&
        lists(*responsibility, capability)) {
      co_return responsibility;
    }
  }
  co_return nullptr;
}

async::Task<std::vector<ConflictPtr>> InMemoryResponsibilityManager::detect_conflicts() {
  co_return detect_now();
}

std::vector<ConflictPtr> InMemoryResponsibilityManager::detect_now() {
  // Owners per capability, capabilities in first-seen order.
  host::HashMap<std::string_view, std::size_t> group_of;
  std::vector<std::vector<const ResponsibilityPtr*>> groups;
  for (const auto& entry : responsibilities_) {
    const ResponsibilityPtr& responsibility = entry.second;
    if (responsibility->responsibility_type != ResponsibilityType::OWNERSHIP) continue;
    for (const auto& capability : responsibility->capabilities) {
      const auto [found, inserted] = group_of.try_emplace(capability, groups.size());
      if (inserted) groups.emplace_back();
      groups[found->second].push_back(&responsibility);
    }
  }
  std::vector<ConflictPtr> out;
  for (const auto& group : groups) {
    for (std::size_t i = 0; i + 1 < group.size(); ++i) {
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        const ResponsibilityPtr& a = *group[i];
        const ResponsibilityPtr& b = *group[j];
        auto [kept, inserted] =
            conflicts_.try_emplace(pair_key(a->responsibility_id, b->responsibility_id));
        if (inserted) {
          kept->second =
              std::make_shared<types::ResponsibilityConflict>(types::ResponsibilityConflict{
                  .conflict_id = "conflict_" + a->responsibility_id + "_" + b->responsibility_id,
                  .responsibility_a = a,
                  .responsibility_b = b,
                  .conflict_type = "overlap"});
        }
        out.push_back(kept->second);
      }
    }
  }
  return out;
}

async::Task<void> InMemoryResponsibilityManager::resolve_conflict(std::string conflict_id,
                                                                  std::string resolution) {
  for (auto& [key, conflict] : conflicts_) {
    if (conflict->conflict_id == conflict_id) conflict->resolution = resolution;
  }
  co_return;
}

}  // namespace korvel::organization::responsibility
