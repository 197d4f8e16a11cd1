#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/storage.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace korvel::runtime::knowledge {
namespace {

// A metadata store that declares, per operation, whether it scopes by tenant, and records the
// tenant each call reached it with.
class PlainStore : public MetadataStore {
 public:
  explicit PlainStore(std::vector<StoreOp> unscoped = {}) : unscoped_(std::move(unscoped)) {}
  async::Task<void> store(std::string key, StoredValue value, std::optional<StoredValue>,
                          std::optional<std::string> tenant) override {
    seen.push_back("store:" + tenant.value_or("-"));
    values[key] = std::move(value);
    co_return;
  }
  async::Task<std::optional<StoredValue>> get(std::string key,
                                              std::optional<std::string> tenant) override {
    seen.push_back("get:" + tenant.value_or("-"));
    auto found = values.find(key);
    if (found == values.end()) co_return std::nullopt;
    co_return found->second;
  }
  async::Task<bool> delete_(std::string key, std::optional<std::string>) override {
    co_return values.erase(key) > 0;
  }
  async::Task<std::vector<StoredValue>> all(std::optional<std::string>) override {
    std::vector<StoredValue> out;
    for (const auto& [k, v] : values) out.push_back(v);
    co_return out;
  }
  bool accepts_tenant(StoreOp op) const override {
    return std::find(unscoped_.begin(), unscoped_.end(), op) == unscoped_.end();
  }
  std::vector<std::string> seen;
  std::map<std::string, StoredValue> values;

 private:
  std::vector<StoreOp> unscoped_;
};

class PlainContent : public ContentStore {
 public:
  explicit PlainContent(bool search_scoped) : search_scoped_(search_scoped) {}
  async::Task<void> store(std::string, StoredValue, std::optional<StoredValue>,
                          std::optional<std::string>) override {
    co_return;
  }
  async::Task<std::optional<StoredValue>> get(std::string, std::optional<std::string>) override {
    co_return std::nullopt;
  }
  async::Task<bool> delete_(std::string, std::optional<std::string>) override { co_return false; }
  async::Task<std::vector<StoredValue>> all(std::optional<std::string>) override { co_return {}; }
  async::Task<std::vector<ScoredKey>> search_text(std::string query, std::int64_t,
                                                  std::optional<std::string> tenant) override {
    co_return std::vector<ScoredKey>{{query + ":" + tenant.value_or("-"), 1.0}};
  }
  bool accepts_tenant(StoreOp op) const override {
    return op != StoreOp::SEARCH_TEXT || search_scoped_;
  }

 private:
  bool search_scoped_;
};

TEST(TenantGate, DecisionTable) {
  struct Case {
    std::string name;
    std::shared_ptr<StorageProvider> store;
    bool gated;
  };
  const std::vector<Case> cases = {
      {"scopes everything", std::make_shared<PlainStore>(), false},
      {"all unscoped", std::make_shared<PlainStore>(std::vector{StoreOp::ALL}), true},
      {"get unscoped", std::make_shared<PlainStore>(std::vector{StoreOp::GET}), true},
      // A metadata store has no search: its answer for search does not count.
      {"search is not its operation", std::make_shared<PlainStore>(std::vector{StoreOp::SEARCH}),
       false},
      {"content with unscoped search_text", std::make_shared<PlainContent>(false), true},
      {"content scoping search_text", std::make_shared<PlainContent>(true), false},
      {"in-memory metadata", std::make_shared<InMemoryMetadataStore>(), false},
      {"in-memory content", std::make_shared<InMemoryContentStore>(), false},
      {"in-memory vector", std::make_shared<InMemoryVectorStore>(), false},
      {"in-memory binary", std::make_shared<InMemoryBinaryStore>(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageRegistry registry;
    registry.register_("x", c.store);
    EXPECT_EQ(registry.get("x") != c.store, c.gated);
    EXPECT_EQ(needs_tenant_gate(*c.store), c.gated);
    // A gate scopes every operation, so it is never wrapped again.
    registry.register_("again", registry.get("x"));
    EXPECT_EQ(registry.get("again"), registry.get("x"));
  }
}

TEST(TenantGate, ServesOnlyTheDefaultNamespace) {
  auto plain = std::make_shared<PlainStore>(std::vector{StoreOp::ALL});
  StorageRegistry registry;
  registry.register_("metadata", plain);
  auto gate = registry.get_as<MetadataStore>("metadata");
  async::run(gate->store("k", Value(1), std::nullopt, std::nullopt));
  EXPECT_TRUE(async::run(gate->get("k", std::nullopt)).has_value());
  EXPECT_EQ(plain->seen, (std::vector<std::string>{"store:-", "get:-"}));  // no tenant passed on

  EXPECT_THROW(async::run(gate->get("k", "__default__")), ValueError);
  try {
    async::run(gate->get("k", "acme"));
    FAIL();
  } catch (const TenantUnsupportedError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "PlainStore.get() cannot scope by tenant, so tenant='acme' cannot be served."))
        << e.what();
  }
  EXPECT_THROW(async::run(gate->store("k", Value(2), std::nullopt, "acme")), RuntimeError);
  EXPECT_EQ(plain->seen.size(), 2u);  // refused calls never reached the store
  EXPECT_EQ(std::get<Value>(plain->values.at("k")), Value(1));

  auto content = std::make_shared<PlainContent>(false);
  registry.register_("content", content);
  auto gated_content = registry.get_as<ContentStore>("content");
  EXPECT_EQ(async::run(gated_content->search_text("q", 3, std::nullopt)).at(0).first, "q:-");
  EXPECT_THROW(async::run(gated_content->search_text("q", 3, "acme")), TenantUnsupportedError);
  EXPECT_THROW(async::run(gated_content->keys_for_source("s", "acme")), TenantUnsupportedError);
  EXPECT_THROW(registry.get_as<VectorStore>("content"), TypeError);
}

TEST(StorageRegistry, ConcernsKeepFirstPlace) {
  StorageRegistry registry;
  EXPECT_TRUE(registry.list_concerns().empty());
  try {
    registry.get("content");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "No storage provider registered for concern 'content'");
  }
  auto second = std::make_shared<InMemoryContentStore>();
  registry.register_("content", std::make_shared<InMemoryContentStore>());
  registry.register_("graph", std::make_shared<InMemoryMetadataStore>());
  registry.register_("content", second);
  EXPECT_EQ(registry.list_concerns(), (std::vector<std::string>{"content", "graph"}));
  EXPECT_EQ(registry.get("content"), second);
  EXPECT_THROW(registry.register_("x", nullptr), TypeError);
}

TEST(InMemoryStores, BucketOrderAndEmptyNamespaces) {
  InMemoryMetadataStore store;
  EXPECT_TRUE(async::run(store.all(std::nullopt)).empty());
  EXPECT_FALSE(async::run(store.delete_("a", std::nullopt)));
  EXPECT_FALSE(store.has_namespace(std::nullopt));
  auto source =
      std::make_shared<const contracts::KnowledgeSource>(contracts::KnowledgeSource{.id = "a"});
  async::run(store.store("a", source, Value{{"ignored", true}}, std::nullopt));
  async::run(store.store("b", Value("b"), std::nullopt, std::nullopt));
  async::run(store.store("c", Blob{std::string("\0\1", 2)}, std::nullopt, std::nullopt));
  async::run(store.store("a", source, std::nullopt, std::nullopt));
  auto held = async::run(store.get("a", std::nullopt));
  ASSERT_TRUE(held);
  EXPECT_EQ(std::get<std::shared_ptr<const contracts::KnowledgeSource>>(*held), source);  // same
  EXPECT_EQ(async::run(store.all(std::nullopt)).size(), 3u);
  EXPECT_TRUE(async::run(store.delete_("a", std::nullopt)));
  async::run(store.store("a", Value("new"), std::nullopt, std::nullopt));
  const auto all = async::run(store.all(std::nullopt));
  EXPECT_EQ(std::get<Value>(all[0]), Value("b"));
  EXPECT_EQ(std::get<Blob>(all[1]).bytes, std::string("\0\1", 2));
  EXPECT_EQ(std::get<Value>(all[2]), Value("new"));
  for (const auto& key : {"a", "b", "c"}) async::run(store.delete_(key, std::nullopt));
  EXPECT_TRUE(store.has_namespace(std::nullopt));  // emptied, not dropped
  EXPECT_THROW(async::run(store.get("a", "__default__")), ValueError);
  EXPECT_FALSE(store.has_namespace("acme"));
}

// Random operations on two tenants and the default namespace, through every concern, against a
// model map keyed by (namespace, key): nothing may cross namespaces.
TEST(InMemoryStores, TenantsNeverSeeEachOthersData) {
  const std::vector<std::optional<std::string>> tenants = {std::nullopt, "acme", "beta"};
  std::vector<std::shared_ptr<StorageProvider>> stores = {
      std::make_shared<InMemoryMetadataStore>(), std::make_shared<InMemoryContentStore>(),
      std::make_shared<InMemoryVectorStore>(), std::make_shared<InMemoryBinaryStore>()};
  std::mt19937 random(7);
  for (const auto& store : stores) {
    std::map<std::pair<int, std::string>, std::string> model;
    auto* vectors = dynamic_cast<VectorStore*>(store.get());
    auto* content = dynamic_cast<ContentStore*>(store.get());
    for (int step = 0; step < 600; ++step) {
      const int t = static_cast<int>(random() % 3);
      const std::string key = "k" + std::to_string(random() % 6);
      const std::string text = "w" + std::to_string(t) + " " + std::to_string(step);
      switch (random() % 4) {
        case 0: {
          auto chunk = std::make_shared<const contracts::KnowledgeChunk>(
              contracts::KnowledgeChunk{.id = key, .content = text, .source_id = "s"});
          if (vectors) {
            async::run(vectors->store_vector(
                key, std::make_shared<const std::vector<double>>(std::vector<double>{1.0, 0.5}),
                chunk, tenants[t]));
          } else {
            async::run(store->store(key, chunk, std::nullopt, tenants[t]));
          }
          model[{t, key}] = text;
          break;
        }
        case 1: {
          auto held = async::run(store->get(key, tenants[t]));
          auto expected = model.find({t, key});
          ASSERT_EQ(held.has_value(), expected != model.end());
          if (held) {
            EXPECT_EQ(std::get<std::shared_ptr<const contracts::KnowledgeChunk>>(*held)->content,
                      expected->second);
          }
          break;
        }
        case 2:
          EXPECT_EQ(async::run(store->delete_(key, tenants[t])), model.erase({t, key}) > 0);
          break;
        default: {
          std::size_t expected = 0;
          for (const auto& [slot, text] : model) expected += slot.first == t;
          EXPECT_EQ(async::run(store->all(tenants[t])).size(), expected);
          if (vectors) {
            EXPECT_EQ(async::run(vectors->search({1.0, 0.5}, 100, std::nullopt, tenants[t])).size(),
                      expected);
          }
          if (content) {
            const auto found =
                async::run(content->search_text("w" + std::to_string(t), 100, tenants[t]));
            EXPECT_EQ(found.size(), expected);
            auto* in_memory = dynamic_cast<InMemoryContentStore*>(store.get());
            EXPECT_EQ(in_memory->bm25_index_for(tenants[t])->df("w" + std::to_string(t)),
                      static_cast<std::int64_t>(expected));
            EXPECT_EQ(in_memory->bm25_index_for(tenants[t])->df("w" + std::to_string((t + 1) % 3)),
                      0);
          }
        }
      }
    }
  }
}

// Random writes of chunks, maps and other values naming three sources (or none), flags,
// deletes and keys stored again, on two namespaces: the keys the store files by source are at
// every step those a walk of its values finds, in the same order.
TEST(InMemoryContentStore, KeysBySourceAreThoseAWalkOfTheValuesFinds) {
  const std::vector<std::optional<std::string>> tenants = {std::nullopt, "acme"};
  const std::vector<std::string> sources = {"s0", "s1", "s2"};
  InMemoryContentStore store;
  std::mt19937 random(11);
  for (int step = 0; step < 3000; ++step) {
    const auto& tenant = tenants[random() % tenants.size()];
    const std::string key = "k" + std::to_string(random() % 12);
    const std::string& source = sources[random() % sources.size()];
    switch (random() % 6) {
      case 0:
      case 1: {
        Value metadata = Value::object();
        if (random() % 3 == 0) metadata["is_deleted"] = true;
        async::run(store.store(key,
                               std::make_shared<const contracts::KnowledgeChunk>(
                                   contracts::KnowledgeChunk{.id = key,
                                                             .content = "text " + key,
                                                             .source_id = source,
                                                             .metadata = std::move(metadata)}),
                               std::nullopt, tenant));
        break;
      }
      case 2:
        async::run(store.store(key, Value{{"content", "a map"}, {"source_id", source}},
                               std::nullopt, tenant));
        break;
      case 3:  // names no source
        async::run(store.store(key, random() % 2 ? Value("plain text") : Value{{"source_id", 7}},
                               std::nullopt, tenant));
        break;
      default:
        async::run(store.delete_(key, tenant));
    }
    for (const auto& asked : tenants) {
      for (const std::string& named : sources) {
        ASSERT_EQ(async::run(store.keys_for_source(named, asked)),
                  async::run(internal::scan_keys_for_source(store, named, asked)))
            << "step " << step << ", source " << named << ", tenant " << asked.value_or("-");
      }
    }
  }
  EXPECT_TRUE(async::run(store.keys_for_source("s0", "beta")).empty());
  EXPECT_THROW(async::run(store.keys_for_source("s0", "__default__")), ValueError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
