#include "korvel/runtime/knowledge/community/store.hpp"

#include <algorithm>

#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge::community {

async::Task<void> ReportCollection::upsert(CommunityReport report,
                                           std::optional<std::string> tenant) {
  co_await store_->upsert_report(std::move(report), std::move(tenant));
}

async::Task<std::optional<CommunityReport>> ReportCollection::get(
    std::string community_id, std::optional<std::string> tenant) {
  co_return co_await store_->report(std::move(community_id), std::move(tenant));
}

async::Task<void> CommunityCollection::upsert(Community community,
                                              std::optional<std::string> tenant) {
  co_await store_->upsert_community(std::move(community), std::move(tenant));
}

async::Task<std::optional<Community>> CommunityCollection::get(std::string community_id,
                                                               std::optional<std::string> tenant) {
  co_return co_await store_->community_by_id(std::move(community_id), std::move(tenant));
}

async::Task<std::vector<Community>> CommunityCollection::list(std::int64_t level,
                                                              std::optional<std::string> tenant) {
  co_return co_await store_->communities(level, std::move(tenant));
}

async::Task<std::vector<Community>> CommunityCollection::all(std::optional<std::string> tenant) {
  co_return co_await store_->all_communities(std::move(tenant));
}

async::Task<std::optional<Community>> CommunityStore::do_community_by_id(
    std::string community_id, std::optional<std::string> tenant) {
  std::vector<Community> all = co_await all_communities(std::move(tenant));
  const auto found = std::find_if(all.begin(), all.end(), [&](const Community& community) {
    return community.id == community_id;
  });
  if (found == all.end()) co_return std::nullopt;
  co_return std::move(*found);
}

async::Task<void> InMemoryCommunityStore::do_upsert_community(Community community,
                                                              std::optional<std::string> tenant) {
  TenantRecords& stored = tenants_[resolve_tenant(tenant)];
  std::string id = community.id;
  stored.communities.insert_or_assign(std::move(id), std::move(community));
  co_return;
}

async::Task<std::vector<Community>> InMemoryCommunityStore::do_communities(
    std::int64_t level, std::optional<std::string> tenant) {
  std::vector<Community> found;
  const auto stored = tenants_.find(resolve_tenant(tenant));
  if (stored == tenants_.end()) co_return found;
  for (const auto& [id, community] : stored->second.communities) {
    if (community.level == level) found.push_back(community);
  }
  co_return found;
}

async::Task<std::vector<Community>> InMemoryCommunityStore::do_all_communities(
    std::optional<std::string> tenant) {
  std::vector<Community> found;
  const auto stored = tenants_.find(resolve_tenant(tenant));
  if (stored == tenants_.end()) co_return found;
  found.reserve(stored->second.communities.size());
  for (const auto& [id, community] : stored->second.communities) found.push_back(community);
  // Already in id order: a stable sort by level gives (level, id).
  std::stable_sort(found.begin(), found.end(),
                   [](const Community& a, const Community& b) { return a.level < b.level; });
  co_return found;
}

async::Task<void> InMemoryCommunityStore::do_upsert_report(CommunityReport report,
                                                           std::optional<std::string> tenant) {
  TenantRecords& stored = tenants_[resolve_tenant(tenant)];
  std::string id = report.community_id;
  stored.reports.insert_or_assign(std::move(id), std::move(report));
  co_return;
}

async::Task<std::optional<CommunityReport>> InMemoryCommunityStore::do_report(
    std::string community_id, std::optional<std::string> tenant) {
  const auto stored = tenants_.find(resolve_tenant(tenant));
  if (stored == tenants_.end()) co_return std::nullopt;
  const auto found = stored->second.reports.find(community_id);
  if (found == stored->second.reports.end()) co_return std::nullopt;
  co_return found->second;
}

async::Task<void> InMemoryCommunityStore::do_clear(std::optional<std::string> tenant) {
  tenants_.erase(resolve_tenant(tenant));
  co_return;
}

async::Task<std::optional<Community>> InMemoryCommunityStore::do_community_by_id(
    std::string community_id, std::optional<std::string> tenant) {
  const auto stored = tenants_.find(resolve_tenant(tenant));
  if (stored == tenants_.end()) co_return std::nullopt;
  const auto found = stored->second.communities.find(community_id);
  if (found == stored->second.communities.end()) co_return std::nullopt;
  co_return found->second;
}

}  // namespace korvel::runtime::knowledge::community
