#include <gtest/gtest.h>

#include <memory>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/registries.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge {
namespace {

using namespace std::string_literals;

TEST(KnowledgeTenancy, ResolveKeepsTenantsAsGiven) {
  EXPECT_EQ(resolve_tenant(std::nullopt), "__default__");
  for (const std::string tenant : {"acme", "Acme", " acme ", "", "__DEFAULT__", "__default__ "}) {
    SCOPED_TRACE(tenant);
    EXPECT_EQ(resolve_tenant(tenant), tenant);
  }
  try {
    resolve_tenant("__default__");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "tenant='__default__' is reserved for the implicit default namespace; pass "
                 "tenant=None to reach it.");
  }
}

TEST(KnowledgeTenancy, ScopedKeys) {
  struct Case {
    std::string tenant, key, expected;
  };
  for (const Case& c : std::vector<Case>{{"__default__", "doc-1", "doc-1"},
                                         {"acme", "doc-1", "acme\0doc-1"s},
                                         {"acme", "", "acme\0"s},
                                         {"__default__", "", ""},
                                         {"", "k", "\0k"s}}) {
    SCOPED_TRACE(c.tenant + "/" + c.key);
    EXPECT_EQ(scoped_key(c.tenant, c.key), c.expected);
    EXPECT_EQ(chunk_key(c.tenant, c.key), c.expected);
  }
  EXPECT_EQ(scoped_key("acme", "doc-1").size(), 10u);
  const auto message = [](std::string tenant, std::string key) {
    try {
      scoped_key(tenant, key);
    } catch (const ValueError& e) {
      return std::string(e.what()).substr(0, 6);
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message("__default__", "a\0b"s), "key ma");  // the default namespace too
  EXPECT_EQ(message("a\0b"s, "c\0d"s), "tenant");        // the tenant is checked first
  EXPECT_EQ(message("acme", "x\0"s), "key ma");
}

contracts::KnowledgeSource source(std::string id, std::string title = "") {
  return {.id = std::move(id), .title = std::move(title)};
}

std::vector<std::string> ids(const std::vector<contracts::KnowledgeSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.id + s.title);
  return out;
}

TEST(KnowledgeRegistry, KeepsTenantsApartAndOrder) {
  KnowledgeRegistry registry;
  EXPECT_TRUE(registry.list_sources("ghost").empty());
  EXPECT_FALSE(registry.get("a", "ghost"));
  EXPECT_FALSE(registry.delete_("a", "ghost"));
  EXPECT_FALSE(registry.has_namespace("ghost"));

  registry.register_(source("a"), "acme");
  registry.register_(source("b"), "acme");
  registry.register_(source("a"));
  registry.register_(source("a", "2"), "acme");  // replaced in place
  EXPECT_EQ(ids(registry.list_sources("acme")), (std::vector<std::string>{"a2", "b"}));
  EXPECT_EQ(ids(registry.list_sources()), (std::vector<std::string>{"a"}));

  EXPECT_TRUE(registry.delete_("a", "acme"));
  EXPECT_TRUE(registry.get("a").has_value());  // the default namespace keeps its own
  registry.register_(source("a"), "acme");
  EXPECT_EQ(ids(registry.list_sources("acme")), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(registry.delete_("a"));
  EXPECT_TRUE(registry.list_sources().empty());
  EXPECT_TRUE(registry.has_namespace());  // an emptied namespace stays

  EXPECT_THROW(registry.register_(source("x"), "__default__"), ValueError);
  EXPECT_THROW(registry.list_sources("__default__"), ValueError);
  EXPECT_FALSE(registry.has_namespace("x"));
}

struct Strategy : KnowledgeRetriever {
  explicit Strategy(std::string n) : n(std::move(n)) {}
  std::string name() const override { return n; }
  std::string n;

 protected:
  async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>>,
      std::vector<contracts::KnowledgeSource>, std::int64_t, double, std::optional<Value> filters,
      std::optional<std::string> tenant) override {
    contracts::RetrievalCandidate found{.strategy = n + ":" + query + ":" + tenant.value_or("-") +
                                                    ":" + (filters ? "f" : "-")};
    co_return std::vector<contracts::RetrievalCandidate>{found};
  }
};

TEST(KnowledgeNameRegistries, LaterNameReplacesInPlace) {
  RetrievalStrategyRegistry strategies;
  EXPECT_EQ(strategies.get("semantic"), nullptr);
  EXPECT_TRUE(strategies.all().empty());
  auto later = std::make_shared<Strategy>("semantic");
  strategies.register_(std::make_shared<Strategy>("semantic"));
  strategies.register_(std::make_shared<Strategy>("keyword"));
  strategies.register_(later);
  const auto all = strategies.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], later);
  EXPECT_EQ(all[1]->name(), "keyword");
  EXPECT_EQ(strategies.get("semantic"), later);
  try {
    strategies.register_(nullptr);
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "strategy must not be null");
  }
  EXPECT_THROW(RerankerRegistry().register_(nullptr), TypeError);

  // Every call names the tenant, std::nullopt for the default namespace.
  auto found = async::run(later->retrieve("q", std::nullopt, {}, 5, 0.5, std::nullopt, "acme"));
  EXPECT_EQ(found.at(0).strategy, "semantic:q:acme:-");
}

}  // namespace
}  // namespace korvel::runtime::knowledge
