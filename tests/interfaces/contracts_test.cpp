#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/interfaces/ai.hpp"
#include "korvel/interfaces/infrastructure.hpp"
#include "korvel/logging/capture.hpp"

namespace korvel::interfaces {
namespace {

using host::Value;

// Records what `search` received, so the defaults of the contract can be seen.
class RecordingSearchEngine : public infrastructure::SearchEngine {
 public:
  async::Task<void> index(std::string, std::vector<Value>) override { co_return; }
  async::Task<std::vector<SearchResult>> search(std::string index, std::string query,
                                                std::int64_t limit,
                                                infrastructure::SearchFilters filters) override {
    received =
        Value{{"index", index}, {"query", query}, {"limit", limit}, {"filters", filters.map()}};
    co_return std::vector<SearchResult>{};
  }
  Value received;
};

TEST(SearchEngineContract, FiltersAreAMapThatMayNotRepeatAParameter) {
  RecordingSearchEngine engine;
  infrastructure::SearchEngine& contract = engine;
  async::run(contract.search("docs", "q"));
  EXPECT_EQ(
      engine.received,
      (Value{{"index", "docs"}, {"query", "q"}, {"limit", 10}, {"filters", Value::object()}}));
  async::run(contract.search("docs", "q", 3, Value{{"lang", "en"}, {"year", 2024}}));
  EXPECT_EQ(engine.received["filters"], (Value{{"lang", "en"}, {"year", 2024}}));

  for (std::string name : {"index", "query", "limit"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(infrastructure::SearchFilters(Value{{name, 1}}), TypeError);
  }
  EXPECT_THROW(infrastructure::SearchFilters{Value::array()}, TypeError);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

class LegacyStore : public ai::MemoryBackend {
 public:
  LegacyStore() : MemoryBackend(this) {}

  async::Task<void> store(std::string key, Value value, ai::StoreOptions) override {
    items_[key] = std::move(value);
    co_return;
  }
  async::Task<Value> retrieve(std::string key) override { co_return items_.value(key, Value()); }
  async::Task<std::vector<Value>> search(std::string, std::int64_t) override {
    co_return std::vector<Value>{};
  }
  async::Task<bool> delete_(std::string key) override { co_return items_.erase(key) > 0; }

 protected:
  template <class Derived>
  explicit LegacyStore(const Derived* self) : MemoryBackend(self) {}

 private:
  Value items_ = Value::object();
};

class TenantStore : public LegacyStore {
 public:
  TenantStore() : LegacyStore(this) {}
};

#pragma GCC diagnostic pop

TEST(DeprecatedMemoryBackend, WarnsOncePerDerivedClassNamingIt) {
  logging::LogCapture capture;
  LegacyStore first;
  LegacyStore second;
  async::run(first.store("k", 1, {}));
  EXPECT_EQ(async::run(first.retrieve("k")), 1);
  TenantStore tenant;

  std::vector<logging::LogRecord> warnings = capture.records();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].logger_name, "korvel.interfaces.ai.memory");
  EXPECT_EQ(warnings[0].message,
            "korvel::interfaces::(anonymous namespace)::LegacyStore subclasses the DEPRECATED "
            "korvel.interfaces.ai.memory.MemoryBackend, a name-twin of the live storage ABC with "
            "a different contract. Implement korvel.memory.backend.MemoryBackend instead.");
  EXPECT_TRUE(warnings[1].message.starts_with(
      "korvel::interfaces::(anonymous namespace)::TenantStore subclasses the DEPRECATED"));
  EXPECT_THROW(ai::StoreOptions(Value{{"key", "k"}}), TypeError);
}

}  // namespace
}  // namespace korvel::interfaces
