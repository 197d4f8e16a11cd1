#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"
#include "korvel/runtime/knowledge/community/store_sqlite.hpp"
#include "temp_dir.hpp"

namespace korvel::runtime::knowledge::community {
using host::operators::operator<<;
namespace {

using Communities = std::vector<Community>;
using Tenant = std::optional<std::string>;

TEST(CommunityRecordsTest, DefaultsEqualityAndForms) {
  Community a{.id = "c0", .level = 1};
  Community b{.id = "c0", .level = 1};
  a.member_entity_ids.insert("x");
  EXPECT_TRUE(b.member_entity_ids.empty());  // each record has its own sets
  EXPECT_TRUE(b.child_ids.empty());
  EXPECT_FALSE(b.parent_id.has_value());
  EXPECT_NE(a, b);
  b.member_entity_ids.insert("x");
  EXPECT_EQ(a, b);

  Community first{.id = "c", .level = 0, .member_entity_ids = {"b", "a", "c"}};
  Community second{.id = "c", .level = 0};
  for (const char* member : {"c", "a", "b", "a"}) second.member_entity_ids.insert(member);
  EXPECT_EQ(first, second);

  const CommunityReport report{.community_id = "c0", .level = 2};
  EXPECT_EQ(report, (CommunityReport{"c0", 2, "", "", 0.0}));
  EXPECT_EQ(host::record_repr(report),
            "CommunityReport(community_id='c0', level=2, title='', summary='', rank=0.0)");
  EXPECT_EQ(
      host::record_repr(Community{.id = "c1", .member_entity_ids = {"é", "b"}, .parent_id = "p"}),
      "Community(id='c1', level=0, member_entity_ids={'b', 'é'}, parent_id='p', "
      "child_ids=set())");
  const Value value = host::to_value(first);
  EXPECT_EQ(value["member_entity_ids"], (Value{"a", "b", "c"}));
  EXPECT_EQ(host::from_value<Community>(value), first);
  EXPECT_THROW(host::from_value<Community>(Value{{"child_ids", "a"}}), TypeError);
}

// Routes id lookups through the contract's own listing-based lookup.
class ListingLookupStore : public InMemoryCommunityStore {
 protected:
  async::Task<std::optional<Community>> do_community_by_id(std::string community_id,
                                                           Tenant tenant) override {
    return CommunityStore::do_community_by_id(std::move(community_id), std::move(tenant));
  }
};

template <class Store>
class CommunityStoreContractTest : public ::testing::Test {
 protected:
  Store store_;
  CommunityStore& store() { return store_; }
  template <class T>
  T run(async::Task<T> task) {
    return async::run(std::move(task));
  }
  void run(async::Task<void> task) { async::run(std::move(task)); }
  std::vector<std::string> ids(const Communities& communities) {
    std::vector<std::string> out;
    for (const Community& community : communities) out.push_back(community.id);
    return out;
  }
};

// The SQLite store on a database file of its own.
class SqliteFileStore : private TempDir, public SqliteCommunityStore {
 public:
  SqliteFileStore() : SqliteCommunityStore(file("communities.db")) {}
};

using Stores = ::testing::Types<InMemoryCommunityStore, ListingLookupStore, SqliteFileStore>;
TYPED_TEST_SUITE(CommunityStoreContractTest, Stores);

TYPED_TEST(CommunityStoreContractTest, EmptyStoreAnswersNothing) {
  CommunityStore& s = this->store();
  EXPECT_TRUE(this->run(s.communities(0)).empty());
  EXPECT_TRUE(this->run(s.all_communities()).empty());
  EXPECT_EQ(this->run(s.report("c0")), std::nullopt);
  EXPECT_EQ(this->run(s.community_by_id("c0")), std::nullopt);
  this->run(s.clear());
  this->run(s.clear("t"));
}

TYPED_TEST(CommunityStoreContractTest, UpsertReplacesAndListingsFollowTheLevel) {
  CommunityStore& s = this->store();
  for (const char* id : {"c2", "c10", "a", "B", "é"}) {
    this->run(s.upsert_community(Community{.id = id, .level = 0}));
  }
  this->run(s.upsert_community(Community{.id = "z", .level = 1, .child_ids = {"a", "B"}}));
  EXPECT_EQ(this->ids(this->run(s.communities(0))),
            (std::vector<std::string>{"B", "a", "c10", "c2", "é"}));
  EXPECT_EQ(this->ids(this->run(s.all_communities())),
            (std::vector<std::string>{"B", "a", "c10", "c2", "é", "z"}));

  // Same id under another level: one entry, the later record, moved to its new level.
  const Community moved{.id = "c2", .level = 1, .member_entity_ids = {"m"}, .parent_id = "top"};
  this->run(s.upsert_community(moved));
  EXPECT_EQ(this->ids(this->run(s.communities(0))),
            (std::vector<std::string>{"B", "a", "c10", "é"}));
  EXPECT_EQ(this->run(s.communities(1)),
            (Communities{moved, {.id = "z", .level = 1, .child_ids = {"a", "B"}}}));
  EXPECT_EQ(this->ids(this->run(s.all_communities())),
            (std::vector<std::string>{"B", "a", "c10", "é", "c2", "z"}));
  EXPECT_EQ(this->run(s.community_by_id("c2")), moved);
  EXPECT_EQ(this->run(s.community_by_id("C2")), std::nullopt);
  EXPECT_TRUE(this->run(s.communities(7)).empty());
}

TYPED_TEST(CommunityStoreContractTest, ReportsStandApartFromCommunities) {
  CommunityStore& s = this->store();
  const CommunityReport report{
      .community_id = "orphan", .level = 3, .title = "T", .summary = "S", .rank = 7.5};
  this->run(s.upsert_report(report));  // no community of that id
  EXPECT_EQ(this->run(s.report("orphan")), report);
  EXPECT_EQ(this->run(s.community_by_id("orphan")), std::nullopt);
  const CommunityReport replaced{.community_id = "orphan", .level = 0, .title = "new"};
  this->run(s.upsert_report(replaced));
  EXPECT_EQ(this->run(s.report("orphan")), replaced);
  this->run(s.upsert_community(Community{.id = "c", .level = 0}));
  this->run(s.clear());
  EXPECT_EQ(this->run(s.report("orphan")), std::nullopt);
  EXPECT_TRUE(this->run(s.all_communities()).empty());
}

TYPED_TEST(CommunityStoreContractTest, TenantsNeverSeeEachOther) {
  CommunityStore& s = this->store();
  const std::vector<Tenant> tenants = {std::nullopt, "t1", "", "T1"};
  for (std::size_t i = 0; i < tenants.size(); ++i) {
    const auto level = static_cast<std::int64_t>(i);
    this->run(s.upsert_community(Community{.id = "same", .level = level}, tenants[i]));
    this->run(s.upsert_report(CommunityReport{.community_id = "same", .level = level}, tenants[i]));
  }
  for (std::size_t i = 0; i < tenants.size(); ++i) {
    SCOPED_TRACE(tenants[i].value_or("<default>"));
    const auto level = static_cast<std::int64_t>(i);
    EXPECT_EQ(this->run(s.all_communities(tenants[i])),
              (Communities{{.id = "same", .level = level}}));
    EXPECT_EQ(this->run(s.community_by_id("same", tenants[i]))->level, level);
    EXPECT_EQ(this->run(s.report("same", tenants[i]))->level, level);
  }

  this->run(s.clear("t1"));
  EXPECT_TRUE(this->run(s.all_communities("t1")).empty());
  EXPECT_EQ(this->run(s.report("same", "t1")), std::nullopt);
  EXPECT_EQ(this->run(s.community_by_id("same"))->level, 0);
  EXPECT_EQ(this->run(s.report("same", "T1"))->level, 3);

  // Naming the default namespace is refused before anything is read or written.
  EXPECT_THROW(this->run(s.upsert_community(Community{.id = "x"}, "__default__")), ValueError);
  EXPECT_THROW(this->run(s.upsert_report(CommunityReport{.community_id = "x"}, "__default__")),
               ValueError);
  EXPECT_THROW(this->run(s.clear("__default__")), ValueError);
  EXPECT_THROW(this->run(s.communities(0, "__default__")), ValueError);
  EXPECT_THROW(this->run(s.community_by_id("same", "__default__")), ValueError);
  EXPECT_THROW(this->run(s.report("same", "__default__")), ValueError);
  EXPECT_EQ(this->ids(this->run(s.all_communities())), (std::vector<std::string>{"same"}));
  EXPECT_EQ(this->run(s.community_by_id("x")), std::nullopt);
}

TYPED_TEST(CommunityStoreContractTest, HoldsCopiesOfTheRecords) {
  CommunityStore& s = this->store();
  Community community{.id = "c", .level = 0, .member_entity_ids = {"a"}};
  this->run(s.upsert_community(community));
  community.level = 5;
  community.member_entity_ids.insert("b");
  std::optional<Community> read = this->run(s.community_by_id("c"));
  read->child_ids.insert("changed");
  EXPECT_EQ(this->run(s.communities(0)),
            (Communities{{.id = "c", .level = 0, .member_entity_ids = {"a"}}}));
  EXPECT_TRUE(this->run(s.communities(5)).empty());
}

TYPED_TEST(CommunityStoreContractTest, IdsAreDataWhateverTheyHold) {
  CommunityStore& s = this->store();
  const std::vector<std::string> ids = {"it's",
                                        "a\"b",
                                        "--",
                                        "x; DROP TABLE communities",
                                        std::string("nul\0inside", 10),
                                        "\u00e9\U0001F600"};
  for (const std::string& id : ids) {
    this->run(s.upsert_community(Community{.id = id, .member_entity_ids = {id, "e"}}, id));
    this->run(s.upsert_report(CommunityReport{.community_id = id, .summary = id}, id));
  }
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(this->run(s.all_communities(id)),
              (Communities{{.id = id, .member_entity_ids = {id, "e"}}}));
    EXPECT_EQ(this->run(s.report(id, id))->summary, id);
  }
  EXPECT_EQ(this->run(s.community_by_id("nul")), std::nullopt);
}

TYPED_TEST(CommunityStoreContractTest, FacadesPassEverythingThrough) {
  CommunityStore& s = this->store();
  CommunityCollection communities = s.community();
  const Community top{.id = "top", .level = 1, .child_ids = {"leaf"}};
  const Community leaf{.id = "leaf", .level = 0, .parent_id = "top"};
  this->run(communities.upsert(top, "t"));
  this->run(s.community().upsert(leaf, "t"));
  EXPECT_EQ(this->run(communities.list(0, "t")), (Communities{leaf}));
  EXPECT_EQ(this->run(communities.all("t")), (Communities{leaf, top}));
  EXPECT_EQ(this->run(communities.get("top", "t")), top);
  EXPECT_EQ(this->run(communities.get("top")), std::nullopt);
  EXPECT_EQ(this->run(communities.get("nobody", "t")), std::nullopt);
  EXPECT_TRUE(this->run(s.community().all()).empty());

  const CommunityReport report{.community_id = "leaf", .level = 0, .title = "Leaf"};
  this->run(communities.report().upsert(report, "t"));
  EXPECT_EQ(this->run(s.report("leaf", "t")), report);
  EXPECT_EQ(this->run(s.community().report().get("leaf", "t")), report);
  EXPECT_EQ(this->run(s.community().report().get("leaf")), std::nullopt);
  EXPECT_THROW(this->run(communities.report().get("leaf", "__default__")), ValueError);
  EXPECT_THROW(this->run(communities.list(0, "__default__")), ValueError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::community
