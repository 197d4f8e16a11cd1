// Knowledge communities: groups of graph entities at the levels of a community hierarchy, and
// the short reports a model writes about them, kept per tenant.
//
// `CommunityStore` is the contract: a community is identified by (tenant, id) and a report by
// (tenant, community id); the level is a field, so upserting an id under another level moves
// it. Communities and reports are independent: either may exist without the other. Every
// operation resolves its tenant with `resolve_tenant` before it reads or writes, so a refused
// tenant changes nothing. Records go in and come out as copies: changing a record after an
// upsert or a read never changes what the store holds.
// `community()` and `community().report()` are thin facades over the same operations.
// `InMemoryCommunityStore` keeps everything in process memory for the life of the object.
//
//   InMemoryCommunityStore store;
//   co_await store.community().upsert(
//       Community{.id = "c0", .level = 0, .member_entity_ids = {"blue river", "millford"}},
//       "acme");
//   co_await store.community().report().upsert(
//       CommunityReport{.community_id = "c0", .level = 0, .title = "Rivers"}, "acme");
//   std::vector<Community> level0 = co_await store.community().list(0, "acme");  // {c0}
//   std::optional<CommunityReport> report = co_await store.report("c0", "acme");
//   std::optional<Community> elsewhere = co_await store.community_by_id("c0");  // absent
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text_set_codec.hpp"

namespace korvel::runtime::knowledge::community {

struct Community {
  std::string id{};  // unique within a tenant
  std::int64_t level = 0;
  std::set<std::string> member_entity_ids{};  // graph entity ids
  std::optional<std::string> parent_id{};     // the community one level up
  std::set<std::string> child_ids{};          // the communities one level down
  bool operator==(const Community&) const = default;
};
BOOST_DESCRIBE_STRUCT(Community, (), (id, level, member_entity_ids, parent_id, child_ids))

struct CommunityReport {
  std::string community_id{};
  std::int64_t level = 0;
  std::string title{};
  std::string summary{};
  double rank = 0.0;  // importance
  bool operator==(const CommunityReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(CommunityReport, (), (community_id, level, title, summary, rank))

class CommunityStore;

// The report operations of a store. Adds nothing: the tenant and every error pass through.
class ReportCollection {
 public:
  explicit ReportCollection(CommunityStore& store) : store_(&store) {}
  async::Task<void> upsert(CommunityReport report,
                           std::optional<std::string> tenant = std::nullopt);
  async::Task<std::optional<CommunityReport>> get(std::string community_id,
                                                  std::optional<std::string> tenant = std::nullopt);

 private:
  CommunityStore* store_;
};

// The community operations of a store. Adds nothing: the tenant and every error pass through.
class CommunityCollection {
 public:
  explicit CommunityCollection(CommunityStore& store) : store_(&store) {}
  ReportCollection report() const { return ReportCollection(*store_); }
  async::Task<void> upsert(Community community, std::optional<std::string> tenant = std::nullopt);
  async::Task<std::optional<Community>> get(std::string community_id,
                                            std::optional<std::string> tenant = std::nullopt);
  async::Task<std::vector<Community>> list(std::int64_t level,
                                           std::optional<std::string> tenant = std::nullopt);
  async::Task<std::vector<Community>> all(std::optional<std::string> tenant = std::nullopt);

 private:
  CommunityStore* store_;
};

class CommunityStore {
 public:
  virtual ~CommunityStore() = default;

  // Stores `community` under (tenant, its id), replacing the tenant's community of that id
  // whatever its level.
  async::Task<void> upsert_community(Community community,
                                     std::optional<std::string> tenant = std::nullopt) {
    return do_upsert_community(std::move(community), std::move(tenant));
  }
  // The tenant's communities of `level`, ascending by id (code-point order).
  async::Task<std::vector<Community>> communities(
      std::int64_t level, std::optional<std::string> tenant = std::nullopt) {
    return do_communities(level, std::move(tenant));
  }
  // All the tenant's communities, ascending by (level, id).
  async::Task<std::vector<Community>> all_communities(
      std::optional<std::string> tenant = std::nullopt) {
    return do_all_communities(std::move(tenant));
  }
  // Stores `report` under (tenant, its community id), replacing the tenant's report for it.
  async::Task<void> upsert_report(CommunityReport report,
                                  std::optional<std::string> tenant = std::nullopt) {
    return do_upsert_report(std::move(report), std::move(tenant));
  }
  // The tenant's report for `community_id`; absent when there is none.
  async::Task<std::optional<CommunityReport>> report(
      std::string community_id, std::optional<std::string> tenant = std::nullopt) {
    return do_report(std::move(community_id), std::move(tenant));
  }
  // Removes the tenant's communities and reports; other tenants keep theirs.
  async::Task<void> clear(std::optional<std::string> tenant = std::nullopt) {
    return do_clear(std::move(tenant));
  }
  // The tenant's community of `community_id`; absent when there is none.
  async::Task<std::optional<Community>> community_by_id(
      std::string community_id, std::optional<std::string> tenant = std::nullopt) {
    return do_community_by_id(std::move(community_id), std::move(tenant));
  }
  // A new facade over this store at every call; it must not outlive the store.
  CommunityCollection community() { return CommunityCollection(*this); }

 protected:
  virtual async::Task<void> do_upsert_community(Community community,
                                                std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<Community>> do_communities(std::int64_t level,
                                                             std::optional<std::string> tenant) = 0;
  virtual async::Task<std::vector<Community>> do_all_communities(
      std::optional<std::string> tenant) = 0;
  virtual async::Task<void> do_upsert_report(CommunityReport report,
                                             std::optional<std::string> tenant) = 0;
  virtual async::Task<std::optional<CommunityReport>> do_report(
      std::string community_id, std::optional<std::string> tenant) = 0;
  virtual async::Task<void> do_clear(std::optional<std::string> tenant) = 0;
  // By default the first community of `all_communities` with that id; stores with a keyed
  // lookup replace it.
  virtual async::Task<std::optional<Community>> do_community_by_id(
      std::string community_id, std::optional<std::string> tenant);
};

class InMemoryCommunityStore : public CommunityStore {
 protected:
  async::Task<void> do_upsert_community(Community community,
                                        std::optional<std::string> tenant) override;
  async::Task<std::vector<Community>> do_communities(std::int64_t level,
                                                     std::optional<std::string> tenant) override;
  async::Task<std::vector<Community>> do_all_communities(
      std::optional<std::string> tenant) override;
  async::Task<void> do_upsert_report(CommunityReport report,
                                     std::optional<std::string> tenant) override;
  async::Task<std::optional<CommunityReport>> do_report(std::string community_id,
                                                        std::optional<std::string> tenant) override;
  async::Task<void> do_clear(std::optional<std::string> tenant) override;
  async::Task<std::optional<Community>> do_community_by_id(
      std::string community_id, std::optional<std::string> tenant) override;

 private:
  // Per resolved tenant, keyed by id; std::string orders bytes unsigned, which for UTF-8 is
  // code-point order.
  struct TenantRecords {
    std::map<std::string, Community> communities{};
    std::map<std::string, CommunityReport> reports{};
  };
  std::map<std::string, TenantRecords> tenants_{};
};

}  // namespace korvel::runtime::knowledge::community
