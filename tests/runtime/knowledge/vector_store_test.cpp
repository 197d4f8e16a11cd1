#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace korvel::runtime::knowledge {
namespace {

using Found = std::vector<ScoredKey>;

Embedding vec(std::vector<double> v) {
  return std::make_shared<const std::vector<double>>(std::move(v));
}

class VectorStoreTest : public ::testing::Test {
 protected:
  void put(std::string key, std::vector<double> v, StoredValue held = Value::object(),
           std::optional<std::string> tenant = std::nullopt) {
    async::run(store.store_vector(std::move(key), vec(std::move(v)), std::move(held), tenant));
  }
  Found search(std::vector<double> q, std::int64_t top_k = 10,
               std::optional<Value> filters = std::nullopt,
               std::optional<std::string> tenant = std::nullopt) {
    return async::run(store.search(std::move(q), top_k, std::move(filters), tenant));
  }
  InMemoryVectorStore store;
};

TEST_F(VectorStoreTest, CosineWorkedValues) {
  put("far", {-1, 0});
  put("near", {4, 3});
  const Found found = search({3, 4});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, "near");
  EXPECT_NEAR(found[0].second, 0.96, 1e-12);
  EXPECT_EQ(search({1, 0}).back(), (ScoredKey{"far", -1.0}));
  EXPECT_TRUE(search({}).empty());
  EXPECT_TRUE(search({0, 0}).empty());
  EXPECT_TRUE(search({1, 0}, 10, std::nullopt, "acme").empty());
  EXPECT_TRUE(search({1, 0}, 0).empty());
  EXPECT_THROW(search({1, 0}, -1), ValueError);
}

TEST_F(VectorStoreTest, SkipsWhatCannotBeScored) {
  put("longer", {1, 0, 5});
  put("zero", {0, 0});
  put("empty", {});
  put("tiny", {3e-162, 0});  // the smallest norms: their product is barely representable
  put("ok", {1, 1});
  EXPECT_TRUE(search({1e-200, 0}).empty());  // the query's norm underflows to 0
  for (const auto& [key, score] : search({3e-162, 0})) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(std::isfinite(score));
  }
  const Found normal = search({1, 0});
  ASSERT_EQ(normal.size(), 2u);  // "longer" has another length, "zero"/"empty" no norm
  EXPECT_EQ(normal[0].first, "tiny");
  EXPECT_EQ(normal[1].first, "ok");
  EXPECT_THROW(put("nan", {std::nan(""), 1}), ValueError);
  EXPECT_THROW(put("inf", {std::numeric_limits<double>::infinity()}), ValueError);
  EXPECT_THROW(search({std::nan(""), 1}), ValueError);
  EXPECT_FALSE(async::run(store.get("nan", std::nullopt)).has_value());
}

TEST_F(VectorStoreTest, TiesKeepStoreOrderAndTopKBounds) {
  for (const char* key : {"a", "b", "c", "d"}) put(key, {1, 2});
  put("a", {1, 2});  // stored again: keeps its place
  put("best", {1, 0});
  EXPECT_EQ(
      search({1, 0}, 3),
      (Found{{"best", 1.0}, {"a", search({1, 0})[1].second}, {"b", search({1, 0})[1].second}}));
  EXPECT_EQ(search({1, 0}, 100).size(), 5u);
}

TEST_F(VectorStoreTest, DeletionsKeepOrderAcrossCompaction) {
  for (int i = 0; i < 200; ++i) put("k" + std::to_string(i), {1, 1});
  for (int i = 0; i < 200; ++i) {
    if (i % 4 != 0) EXPECT_TRUE(async::run(store.delete_("k" + std::to_string(i), std::nullopt)));
  }
  EXPECT_FALSE(async::run(store.delete_("k1", std::nullopt)));
  put("k1", {1, 1});  // deleted and stored again: last
  put("k4", {1, 1});  // stored again: keeps its place
  std::vector<std::string> keys;
  for (const auto& [key, score] : search({2, 2}, 100)) keys.push_back(key);
  ASSERT_EQ(keys.size(), 51u);
  EXPECT_EQ(keys[0], "k0");
  EXPECT_EQ(keys[1], "k4");
  EXPECT_EQ(keys[49], "k196");
  EXPECT_EQ(keys[50], "k1");
  EXPECT_EQ(async::run(store.all(std::nullopt)).size(), 51u);
}

TEST_F(VectorStoreTest, FiltersReadTheHeldObjectsMetadata) {
  auto chunk = std::make_shared<const contracts::KnowledgeChunk>(
      contracts::KnowledgeChunk{.id = "c", .metadata = Value{{"lang", "en"}, {"year", 2021}}});
  put("chunk", {1, 0}, chunk);
  put("map", {1, 0}, Value{{"lang", "en"}, {"metadata", {{"year", 2021}}}});
  put("bytes", {1, 0}, Blob{"x"});
  const auto keys = [&](Value filter) {
    std::vector<std::string> out;
    for (const auto& [key, score] : search({1, 0}, 10, filter)) out.push_back(key);
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(Value{{"lang", "en"}}), (Keys{"chunk", "map"}));
  EXPECT_EQ(keys(Value{{"year", {{"gte", 2020}}}}), (Keys{"chunk"}));  // a map's own keys only
  EXPECT_EQ(keys(Value{{"lang", nullptr}}), (Keys{"bytes"}));
  EXPECT_EQ(keys(Value::object()), (Keys{"chunk", "map", "bytes"}));
  EXPECT_THROW(keys(Value{{"or", Value::array()}, {"lang", "en"}}), ValueError);
  EXPECT_TRUE(search({1, 0}, 10, Value{{"or", 5}}, "acme").empty());  // never evaluated
}

TEST_F(VectorStoreTest, StoreWithoutMetadataReplacesTheHeldObject) {
  async::run(store.store("k", Value::array({3, 4}), Value("first"), std::nullopt));
  async::run(store.store("k", Value("second"), std::nullopt, std::nullopt));
  EXPECT_EQ(std::get<Value>(*async::run(store.get("k", std::nullopt))), Value("second"));
  EXPECT_EQ(search({3, 4}).size(), 1u);  // the embedding stayed
  async::run(store.store("new", Value("held"), std::nullopt, std::nullopt));
  EXPECT_EQ(async::run(store.all(std::nullopt)).size(), 2u);
  EXPECT_EQ(search({3, 4}).size(), 1u);  // an entry without embedding is never found
  EXPECT_THROW(async::run(store.store("bad", Value("x"), Value("m"), std::nullopt)), TypeError);
  EXPECT_THROW(async::run(store.store("bad", Value::array({1, "a"}), Value("m"), std::nullopt)),
               TypeError);
  EXPECT_THROW(async::run(store.store_vector("bad", nullptr, Value(1), std::nullopt)), TypeError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
