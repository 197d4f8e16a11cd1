// The in-process adapter: scopes, replacement in place, batches, text search pages and closing.
#include "korvel/memory/adapters.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::memory {
namespace {

MemoryItem item(std::string id, std::string content) {
  return {.id = std::move(id), .content = std::move(content)};
}

std::vector<std::string> ids(const std::vector<MemoryItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

const MemoryScope ADA{.tenant_id = "acme", .user_id = "ada"};

TEST(InMemoryAdapter, ScopesAreTenantAndUser) {
  InMemoryAdapter adapter;
  async::run(adapter.put(item("m1", "tea"), ADA));
  struct Case {
    const char* name;
    MemoryScope scope;
    std::int64_t count;
  };
  const Case cases[] = {
      {"same tenant and user, other session and organization",
       {.tenant_id = "acme", .user_id = "ada", .session_id = "s9", .organization_id = "o1"},
       1},
      {"same tenant without a user", {.tenant_id = "acme"}, 0},
      {"same tenant, other user", {.tenant_id = "acme", .user_id = "bob"}, 0},
      {"other tenant, same user", {.tenant_id = "beta", .user_id = "ada"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(async::run(adapter.count(c.scope)), c.count);
    EXPECT_EQ(async::run(adapter.get("m1", c.scope)).has_value(), c.count == 1);
  }
}

TEST(InMemoryAdapter, PutReplacesInPlaceAndRemoveAnswersOnce) {
  InMemoryAdapter adapter;
  for (auto [id, content] : {std::pair{"a", "first tea"}, {"b", "coffee"}, {"a", "second tea"}}) {
    async::run(adapter.put(item(id, content), ADA));
  }
  EXPECT_EQ(async::run(adapter.count(ADA)), 2);
  EXPECT_EQ(async::run(adapter.get("a", ADA))->content, "second tea");
  EXPECT_EQ(ids(async::run(adapter.text_search("", ADA)).items),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(async::run(adapter.get_batch({"a", "x", "a"}, ADA))),
            (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(async::run(adapter.get_batch({}, ADA)).empty());

  EXPECT_TRUE(async::run(adapter.remove("a", ADA)));
  EXPECT_FALSE(async::run(adapter.remove("a", ADA)));
  EXPECT_FALSE(async::run(adapter.remove("a", {.tenant_id = "never"})));
  async::run(adapter.put(item("a", "third tea"), ADA));  // back, now last
  EXPECT_EQ(ids(async::run(adapter.text_search("", ADA)).items),
            (std::vector<std::string>{"b", "a"}));
}

TEST(InMemoryAdapter, TextSearchIsCaseInsensitiveOverContent) {
  InMemoryAdapter adapter;
  MemoryItem tagged = item("t", "nothing here");
  tagged.tags = {"tea"};
  for (const auto& i : {item("u", "ADA LIKES TEA"), item("l", "a pot of green tea"),
                        item("e", "ÉCOLE de thé"), tagged}) {
    async::run(adapter.put(i, ADA));
  }
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  for (const auto& c :
       {Case{"Tea", {"u", "l"}}, Case{"école", {"e"}}, Case{"THÉ", {"e"}}, Case{"milk", {}}}) {
    SCOPED_TRACE(c.query);
    const auto page = async::run(adapter.text_search(c.query, ADA));
    EXPECT_EQ(ids(page.items), c.ids);
    EXPECT_EQ(page.total, static_cast<std::int64_t>(c.ids.size()));
  }
}

TEST(InMemoryAdapter, TextSearchPagesFromTheFirstMatch) {
  InMemoryAdapter adapter;
  for (int i = 0; i < 10; ++i) async::run(adapter.put(item("m" + std::to_string(i), "tea"), ADA));
  struct Case {
    std::int64_t limit;
    std::size_t items;
    bool has_more;
  };
  for (const auto& c :
       {Case{10, 10, false}, Case{3, 3, true}, Case{0, 0, true}, Case{20, 10, false}}) {
    SCOPED_TRACE(c.limit);
    const auto page = async::run(adapter.text_search("TEA", ADA, c.limit));
    EXPECT_EQ(page.items.size(), c.items);
    EXPECT_EQ(page.has_more, c.has_more);
    EXPECT_EQ(page.total, 10);
    EXPECT_EQ(page.cursor, std::nullopt);
  }
  EXPECT_EQ(ids(async::run(adapter.text_search("tea", ADA, 2)).items),
            (std::vector<std::string>{"m0", "m1"}));
  EXPECT_THROW(async::run(adapter.text_search("tea", ADA, -1)), ValueError);
  const auto empty = async::run(adapter.text_search("tea", {.tenant_id = "acme"}));
  EXPECT_EQ(empty, (PaginatedResult<MemoryItem>{
                       .items = {}, .cursor = std::nullopt, .has_more = false, .total = 0}));
}

TEST(InMemoryAdapter, CloseEmptiesEveryScopeAndKeepsServing) {
  InMemoryAdapter adapter;
  async::run(adapter.put(item("a", "tea"), ADA));
  async::run(adapter.put(item("b", "tea"), {.tenant_id = "beta"}));
  async::run(adapter.close());
  EXPECT_EQ(async::run(adapter.count(ADA)), 0);
  EXPECT_EQ(async::run(adapter.count({.tenant_id = "beta"})), 0);
  EXPECT_TRUE(async::run(adapter.health_check()));
  async::run(adapter.put(item("c", "tea"), ADA));
  EXPECT_EQ(async::run(adapter.count(ADA)), 1);
}

TEST(InMemoryAdapter, DeclaresItsNameAndCapabilities) {
  const InMemoryAdapter adapter;
  EXPECT_EQ(adapter.name(), "memory");
  EXPECT_EQ(adapter.capabilities(), (MemoryCapabilities{.supports_text_search = true,
                                                        .supports_batch = true,
                                                        .supports_pagination = true}));
}

}  // namespace
}  // namespace korvel::memory
