// The Qdrant backend against a loopback peer of the REST API: point ids, the payload layout, the
// collection made on first use, paging, search and the server's refusals and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/memory/backend/qdrant/internal/payload.hpp"
#include "korvel/memory/backend/qdrant/internal/rest_client.hpp"
#include "korvel/memory/backend/qdrant/qdrant.hpp"
#include "peers/qdrant_peer.hpp"
#include "peers/raw_http_peer.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory::backend {
namespace {

using host::Timestamp;
using korvel::test_support::peers::QdrantPeer;
using Json = QdrantPeer::Json;

const Timestamp T0 = Timestamp::naive(2024, 5, 1, 12);

MemoryRecord rec(std::string id, std::string tenant = "default",
                 std::optional<std::vector<double>> embedding = std::nullopt) {
  return {.id = std::move(id),
          .content = "content",
          .memory_type = MemoryType::FACT,
          .tenant = std::move(tenant),
          .created_at = T0,
          .updated_at = T0,
          .embedding = std::move(embedding)};
}

std::vector<std::string> ids_of(const std::vector<RecordRef>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r->id);
  return out;
}

using async::run;

class QdrantBackendTest : public ::testing::Test {
 protected:
  QdrantBackend make(QdrantOptions options = {}) {
    if (options.url == QdrantOptions{}.url) options.url = peer.url();
    if (options.vector_size == QdrantOptions{}.vector_size) options.vector_size = 2;
    return QdrantBackend(std::move(options));
  }

  std::vector<std::string> paths(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& seen : peer.requests()) {
      if (seen.method == method) out.push_back(seen.path);
    }
    return out;
  }

  korvel::test_support::ManualWallClock clock{T0.as_aware()};
  QdrantPeer peer;
};

// Every call the backend makes is safe to send twice (reads, and writes by id): when the kept
// connection a search went out on closes before its answer, the client sends it again on a new
// connection and the search is answered.
TEST(QdrantRestClient, ASearchWhoseKeptConnectionClosedIsSentAgain) {
  using Peer = ::korvel::test::RawHttpPeer;
  Peer peer([](const Peer::Request& request) {
    if (request.place > 0) return Peer::Reply{"", Peer::End::close};
    return Peer::ok(R"({"result": [{"id": "a", "score": 1.0}]})");
  });
  const internal::RestClient client({.url = peer.url(""), .collection = "memory"});
  const auto found = async::run([&]() -> async::Task<std::vector<std::size_t>> {
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 2; ++i) {
      sizes.push_back((co_await client.search({{"vector", Value::array({1.0})}})).size());
    }
    co_return sizes;
  }());
  EXPECT_EQ(found, (std::vector<std::size_t>{1, 1}));
  ASSERT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(peer.requests()[2].path, "/collections/memory/points/search");
}

TEST(QdrantPointId, IsTheNameBasedUuidOfTenantNulId) {
  EXPECT_EQ(QdrantBackend::point_id("default", "m1"), "a69d3326-628a-5aac-844e-06f3af12f5e4");
  EXPECT_EQ(QdrantBackend::point_id("acme", "m1"), "ffd5c748-62c1-5c79-b5d9-105f21c04577");
  // The separator keeps ("a", "bc") and ("ab", "c") apart, and an empty tenant is a tenant.
  EXPECT_NE(QdrantBackend::point_id("a", "bc"), QdrantBackend::point_id("ab", "c"));
  EXPECT_NE(QdrantBackend::point_id("", "m1"), QdrantBackend::point_id("default", "m1"));
}

TEST(QdrantPayload, HoldsTheMapFormWithThreeKeysAsJsonText) {
  MemoryRecord full = rec("m1", "acme", std::vector<double>{0.5, 1.0});
  full.metadata = Value{{"b", 1}, {"a", "\u00e9"}};
  full.tags = {"x", "y"};
  full.related_to = {"m0"};
  full.ttl = 60;
  full.accessed_at = T0.plus_ms(1000);
  const Value payload = internal::to_payload(full);

  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "content",
                                            "memory_type",
                                            "tenant",
                                            "version",
                                            "metadata",
                                            "created_at",
                                            "updated_at",
                                            "category",
                                            "tags",
                                            "user_id",
                                            "session_id",
                                            "source_id",
                                            "source_type",
                                            "source_reliability",
                                            "is_confirmed",
                                            "is_disputed",
                                            "related_to",
                                            "derived_from",
                                            "contradicts",
                                            "supports",
                                            "importance_score",
                                            "confidence_score",
                                            "quality_score",
                                            "embedding",
                                            "ttl",
                                            "lifecycle",
                                            "previous_version",
                                            "accessed_at",
                                            "expires_at",
                                            "archived_at",
                                            "deleted_at",
                                            "needs_review",
                                            "is_archived",
                                            "is_deleted"}));
  EXPECT_EQ(payload["metadata"], R"({"b": 1, "a": "\u00e9"})");
  EXPECT_EQ(payload["tags"], R"(["x", "y"])");
  EXPECT_EQ(payload["embedding"], "[0.5, 1.0]");
  EXPECT_EQ(payload["related_to"], Value::array({"m0"}));  // relation lists stay native
  EXPECT_EQ(payload["memory_type"], "fact");
  EXPECT_EQ(payload["created_at"], "2024-05-01T12:00:00");
  EXPECT_EQ(payload["accessed_at"], "2024-05-01T12:00:01");
  EXPECT_EQ(payload["expires_at"], nullptr);
  EXPECT_EQ(payload["ttl"], 60);
  EXPECT_EQ(internal::from_payload(payload), full);

  MemoryRecord bare = rec("m2");
  bare.metadata = nullptr;
  const Value stored = internal::to_payload(bare);
  EXPECT_EQ(stored["embedding"], "null");
  EXPECT_EQ(stored["metadata"], "null");
  const MemoryRecord back = internal::from_payload(stored);
  EXPECT_EQ(back.embedding, std::nullopt);
  EXPECT_TRUE(back.metadata.is_null());  // a stored null stays null
}

TEST(QdrantPayload, ReadsPayloadsOtherWritersLeft) {
  const Value minimal{{"id", "m1"},
                      {"content", "c"},
                      {"memory_type", "event"},
                      {"created_at", "2024-05-01T12:00:00"},
                      {"updated_at", "2024-05-01T12:00:00"}};
  const MemoryRecord defaults = internal::from_payload(minimal);
  EXPECT_EQ(defaults.metadata, Value::object());
  EXPECT_TRUE(defaults.tags.empty());
  EXPECT_EQ(defaults.tenant, "default");

  Value native = minimal;
  native["tags"] = Value::array({"t"});
  native["metadata"] = Value{{"k", 1}};
  native["embedding"] = Value::array({1.0, 2.0});
  const MemoryRecord taken = internal::from_payload(native);
  EXPECT_EQ(taken.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(taken.metadata, (Value{{"k", 1}}));
  EXPECT_EQ(taken.embedding, (std::vector<double>{1.0, 2.0}));

  struct Bad {
    const char* name;
    Value payload;
  };
  auto with = [&](const char* key, Value value) {
    Value p = minimal;
    p[key] = std::move(value);
    return p;
  };
  Value no_id = minimal;
  no_id.erase("id");
  const Bad bad[] = {
      {"not a map", Value::array()},
      {"metadata is no JSON", with("metadata", "{oops")},
      {"no id", no_id},
      {"unknown type", with("memory_type", "dream")},
      {"bad timestamp", with("created_at", "yesterday")},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(internal::from_payload(c.payload), std::exception);
  }
}

TEST(QdrantPayload, EmbeddingTextIsTheJsonWritersAndReadsAsTheJsonReaderReads) {
  for (const std::vector<double>& v :
       {std::vector<double>{0.1, -2.5e-05, 1e16, 3.0, -0.0}, std::vector<double>{1.0, std::nan("")},
        std::vector<double>{}}) {
    SCOPED_TRACE(host::json_dumps(Value(v)));
    EXPECT_EQ(internal::to_payload(rec("m1", "default", v))["embedding"],
              host::json_dumps(Value(v)));
  }
  const Value base = rec("m1").to_dict();
  for (const char* text : {"[1, 2.5, -0, -0.0, 1E2, 12345678901234567890123]", " [ ] ", "[1,2]\n",
                           "[NaN, -Infinity]", "[1e400]", "[01]", "[1.]", "[1,]"}) {
    SCOPED_TRACE(text);
    Value through_reader = base;
    Value given = base;
    given["embedding"] = text;
    try {
      through_reader["embedding"] = host::json_loads(text);
    } catch (const ValueError&) {
      EXPECT_THROW(internal::from_payload(given), ValueError);
      continue;
    }
    EXPECT_EQ(host::json_dumps(Value(*internal::from_payload(given).embedding)),
              host::json_dumps(Value(*MemoryRecord::from_dict(through_reader).embedding)));
  }
}

TEST_F(QdrantBackendTest, MakesTheCollectionOnFirstUseOnlyOnce) {
  QdrantBackend store = make({.collection = "fresh"});
  EXPECT_TRUE(peer.requests().empty());  // the constructor talks to no server

  // Concurrent first calls share one attempt.
  auto three_puts = [](QdrantBackend& s) -> async::Task<void> {
    co_await async::gather(s.put(rec("a")), s.put(rec("b")), s.put(rec("c")));
  };
  run(three_puts(store));
  const auto puts = paths("PUT");
  EXPECT_EQ(std::count(puts.begin(), puts.end(), "/collections/fresh"), 1);
  EXPECT_EQ(peer.vectors_config("fresh"),
            (Json{{"embedding", Json{{"size", 2}, {"distance", "Cosine"}}}}));
  EXPECT_EQ(peer.indexed_keys("fresh"), (std::set<std::string>{"id", "memory_type", "tenant"}));
  EXPECT_EQ(peer.point_count("fresh"), 3u);

  // Another backend on the same collection finds it and creates nothing.
  QdrantBackend second = make({.collection = "fresh"});
  const auto before = peer.requests().size();
  EXPECT_EQ(run(second.count()), 3);
  for (std::size_t i = before; i < peer.requests().size(); ++i) {
    EXPECT_NE(peer.requests()[i].method, "PUT");
  }
}

TEST_F(QdrantBackendTest, RefusesACollectionOfAnotherLayout) {
  peer.create_collection("small", Json{{"embedding", Json{{"size", 3}, {"distance", "Cosine"}}}});
  peer.create_collection("unnamed", Json{{"size", 2}, {"distance", "Cosine"}});
  for (const char* name : {"small", "unnamed"}) {
    SCOPED_TRACE(name);
    QdrantBackend store = make({.collection = name});
    EXPECT_THROW(run(store.count()), ValueError);
    EXPECT_THROW(run(store.put(rec("m1"))), ValueError);  // tried again, refused again
    EXPECT_EQ(peer.point_count(name), 0u);
  }
}

TEST_F(QdrantBackendTest, StoresVectorsUnderTheirNameAndNoneWhenAbsent) {
  QdrantBackend store = make();
  run(store.put(rec("with", "default", std::vector<double>{0.6, 0.8})));
  run(store.put(rec("without")));
  run(store.put(rec("empty", "default", std::vector<double>{})));

  auto with = peer.point("memory", QdrantBackend::point_id("default", "with"));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->vectors.at("embedding"), (std::vector<double>{0.6, 0.8}));
  auto without = peer.point("memory", QdrantBackend::point_id("default", "without"));
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->vectors.empty());
  EXPECT_EQ(without->payload["embedding"], "null");

  EXPECT_EQ(*run(store.get("with")), rec("with", "default", std::vector<double>{0.6, 0.8}));
  EXPECT_EQ(run(store.get("without"))->embedding, std::nullopt);
  EXPECT_EQ(ids_of(run(store.search({1.0, 0.0}))), std::vector<std::string>{"with"});

  // A vector of another length is refused before anything is sent.
  const auto before = peer.requests().size();
  EXPECT_THROW(run(store.put(rec("wide", "default", std::vector<double>{1, 2, 3}))), ValueError);
  EXPECT_EQ(peer.requests().size(), before);
}

TEST_F(QdrantBackendTest, SearchRanksByCosineWithinTheTenantAndSkipsExpired) {
  QdrantBackend store = make();
  auto stale = rec("stale", "default", std::vector<double>{3, 4});  // the best match, expired
  stale.ttl = 1;
  run(store.put(stale));
  run(store.put(rec("near", "default", std::vector<double>{4, 3})));  // cosine 0.96
  run(store.put(rec("far", "default", std::vector<double>{0, 1})));   // cosine 0.8
  run(store.put(rec("foreign", "acme", std::vector<double>{3, 4})));
  clock.advance_ms(5'000);

  EXPECT_EQ(ids_of(run(store.search({3, 4}))), (std::vector<std::string>{"near", "far"}));
  // The expired best match does not take the only place.
  EXPECT_EQ(ids_of(run(store.search({3, 4}, {.limit = 1}))), std::vector<std::string>{"near"});
  EXPECT_EQ(ids_of(run(store.search({3, 4}, {.tenant = "acme"}))),
            std::vector<std::string>{"foreign"});
  EXPECT_TRUE(run(store.search({3, 4}, {.limit = 0})).empty());
  // A score equal to the threshold passes.
  EXPECT_EQ(ids_of(run(store.search({3, 4}, {.score_threshold = 0.96}))),
            std::vector<std::string>{"near"});

  EXPECT_THROW(run(store.search({1.0, 0.0, 0.0})), errors::MemoryEmbeddingDimensionError);
  EXPECT_TRUE(run(store.search({1.0, 0.0, 0.0}, {.tenant = "nobody"})).empty());
}

TEST_F(QdrantBackendTest, WalksEveryPageOfLargeSelections) {
  QdrantBackend store = make({.page_size = 3});
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    auto r = rec("m" + std::to_string(i));
    if (i % 3 == 0) r.ttl = 1;  // m0, m3, m6, m9 expire
    run(store.put(r));
    ids.push_back(r.id);
  }
  run(store.put(rec("other", "acme")));
  clock.advance_ms(5'000);

  EXPECT_EQ(run(store.query()).size(), 6u);
  EXPECT_EQ(run(store.query({.limit = 4})).size(), 4u);
  EXPECT_EQ(run(store.entries()).size(), 10u);
  EXPECT_EQ(run(store.count()), 6);
  EXPECT_EQ(run(store.count_all_tenants()), 7);
  ids.push_back("m1");  // asked twice, answered once
  EXPECT_EQ(run(store.get_batch(ids)).size(), 6u);

  EXPECT_EQ(run(store.delete_expired()), 4);
  EXPECT_EQ(peer.point_count("memory"), 7u);
  EXPECT_EQ(run(store.clear()), 6);
  EXPECT_EQ(peer.point_count("memory"), 1u);
  EXPECT_EQ(run(store.clear_all_tenants()), 1);
  EXPECT_EQ(peer.point_count("memory"), 0u);
  EXPECT_TRUE(peer.has_collection("memory"));  // emptied, never dropped
}

TEST_F(QdrantBackendTest, CountCostsRequestsThatFollowOnlyTheRecordsWithALifetime) {
  // The server counts the records without a lifetime; those with one are read, ten a page.
  QdrantBackend store = make({.page_size = 10});
  clock.advance_ms(5'000);  // a lifetime of 1 s is over for what was made at T0
  for (int timed : {0, 5, 25}) {
    run(store.clear_all_tenants());
    std::vector<MemoryRecord> records;
    std::int64_t live = 0;
    for (int i = 0; i < timed; ++i) {
      auto r = rec("timed" + std::to_string(i));
      r.ttl = i % 3 == 0 ? 1 : 3600;
      live += i % 3 == 0 ? 0 : 1;
      records.push_back(std::move(r));
    }
    run(store.put(rec("foreign", "acme")));
    const std::size_t requests = std::max(1, (timed + 9) / 10) + 1;
    for (int plain : {40, 160}) {
      SCOPED_TRACE(::testing::Message() << timed << " with a lifetime, " << plain << " without");
      while (static_cast<int>(records.size()) < timed + plain) {
        records.push_back(rec("plain" + std::to_string(records.size())));
      }
      run(store.put_many(records));
      const auto before = peer.requests().size();
      EXPECT_EQ(run(store.count()), plain + live);
      EXPECT_EQ(peer.requests().size() - before, requests);
    }
  }
}

TEST_F(QdrantBackendTest, CountOfMoreExpiredRecordsThanItLeavesOutByIdReadsEveryRecord) {
  // Two a page: a count names at most COUNT_PAGES_LEFT_OUT pages of expired ids to leave out.
  QdrantBackend store = make({.page_size = 2});
  const std::size_t most = 2 * QdrantBackend::COUNT_PAGES_LEFT_OUT;
  run(store.put(rec("live")));
  auto store_expired = [&](std::size_t n) {  // as another writer would
    for (std::size_t i = 0; i < n; ++i) {
      auto r = rec("expired" + std::to_string(i));
      r.ttl = 1;
      peer.put_point("memory", QdrantBackend::point_id("default", r.id),
                     {.payload = internal::to_payload(r)});
    }
  };
  clock.advance_ms(5'000);
  auto count_sending = [&] {
    const auto before = peer.requests().size();
    EXPECT_EQ(run(store.count()), 1);
    auto sent = peer.requests();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    return sent;
  };

  store_expired(most);
  auto sent = count_sending();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().path, "/collections/memory/points/count");
  EXPECT_EQ(sent.back().json()["filter"]["must_not"][0]["has_id"].size(), most);

  store_expired(most + 1);
  sent = count_sending();
  ASSERT_FALSE(sent.empty());
  for (const auto& seen : sent) EXPECT_EQ(seen.path, "/collections/memory/points/scroll");
}

TEST_F(QdrantBackendTest, DeleteRemovesExpiredRecordsToo) {
  QdrantBackend store = make();
  auto stale = rec("stale");
  stale.ttl = 1;
  run(store.put(stale));
  clock.advance_ms(5'000);
  EXPECT_EQ(run(store.get("stale")), nullptr);
  EXPECT_FALSE(run(store.delete_("stale", "acme")));
  EXPECT_TRUE(run(store.delete_("stale")));
  EXPECT_EQ(peer.point_count("memory"), 0u);
}

TEST_F(QdrantBackendTest, ServerRefusalsAndFaultsReachTheCaller) {
  QdrantBackend store = make();
  run(store.put(rec("m1")));

  peer.fail_next(503);
  try {
    run(store.get("m1"));
    FAIL() << "no error";
  } catch (const QdrantError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_NE(std::string(e.what()).find("injected fault"), std::string::npos) << e.what();
  }
  EXPECT_NE(run(store.get("m1")), nullptr);  // no state was left behind

  // The server's own refusal, in its error shape, reaches the caller with its explanation.
  peer.drop_collection("memory");
  try {
    run(store.get("m1"));
    FAIL() << "no error";
  } catch (const QdrantError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_NE(std::string(e.what()).find("Collection `memory` doesn't exist"), std::string::npos)
        << e.what();
  }

  QdrantBackend impatient = make({.timeout_ms = 200});
  peer.stall_next();
  EXPECT_THROW(run(impatient.count()), infrastructure::http::HttpTimeoutError);
}

async::Task<void> query_all(QdrantBackend* store) { co_await store->query(); }
async::Task<void> count_default(QdrantBackend* store) { co_await store->count(); }
async::Task<void> list_default(QdrantBackend* store) { co_await store->entries(); }
async::Task<void> sweep_all(QdrantBackend* store) { co_await store->delete_expired_all_tenants(); }
async::Task<void> clear_default(QdrantBackend* store) { co_await store->clear(); }

TEST_F(QdrantBackendTest, AScrollOffsetHandedOutTwiceIsAnError) {
  QdrantBackend store = make({.page_size = 1});
  auto timed = rec("timed");
  timed.ttl = 3600;  // the expiry sweep scrolls only records with a lifetime
  run(store.put(timed));
  run(store.put(rec("plain")));
  peer.repeat_scroll_offset();
  peer.keep_deleted_points();  // the clear's pages stay as they were
  const std::vector<std::pair<const char*, async::Task<void> (*)(QdrantBackend*)>> operations = {
      {"query", query_all},
      {"count", count_default},
      {"entries", list_default},
      {"delete_expired", sweep_all},
      {"clear", clear_default}};
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    try {
      run(async::wait_for(operation(&store), 5'000));
      ADD_FAILURE() << "the scroll ended";
    } catch (const QdrantError& e) {
      EXPECT_NE(std::string(e.what()).find("a second time"), std::string::npos) << e.what();
    }
  }
}

TEST_F(QdrantBackendTest, APageOfPointsSentBeforeEndsTheWalkWithAnError) {
  QdrantBackend store = make({.page_size = 1});
  auto stale = rec("stale", "default", std::vector<double>{1, 0});  // ranked first, expired
  stale.ttl = 1;
  run(store.put(stale));
  run(store.put(rec("live", "default", std::vector<double>{0, 1})));
  clock.advance_ms(5'000);
  // A search that keeps being handed the expired best match.
  peer.ignore_search_offset();
  try {
    run(async::wait_for(store.search({1, 0}, {.limit = 1}), 5'000));
    ADD_FAILURE() << "the search ended";
  } catch (const QdrantError& e) {
    EXPECT_NE(std::string(e.what()).find("it had sent before"), std::string::npos) << e.what();
  }
}

TEST_F(QdrantBackendTest, ApiKeyTravelsOnlyInItsHeader) {
  QdrantPeer guarded("key-1");
  QdrantBackend right({.url = guarded.url(), .vector_size = 2, .api_key = "key-1"});
  run(right.put(rec("m1")));
  EXPECT_EQ(run(right.count()), 1);
  for (const auto& seen : guarded.requests()) {
    EXPECT_EQ(seen.header("api-key"), "key-1");
    EXPECT_EQ(seen.body.find("key-1"), std::string::npos);
  }

  QdrantBackend wrong({.url = guarded.url(), .vector_size = 2, .api_key = "nope-1"});
  try {
    run(wrong.count());
    FAIL() << "no error";
  } catch (const QdrantError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(std::string(e.what()).find("nope-1"), std::string::npos);
  }
}

TEST(QdrantApiKey, PlainHttpBeyondLoopbackIsWarnedAboutOnce) {
  struct Case {
    const char* url;
    bool warned;
  };
  const Case cases[] = {
      {"http://qdrant.internal:6333", true},
      {"https://qdrant.internal:6333", false},
      {"http://127.0.0.1:6333", false},
      {"http://localhost:6333/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    logging::LogCapture capture;
    QdrantBackend store({.url = c.url, .api_key = "secret-key"});
    const auto messages =
        korvel::test_support::messages_from(capture, "korvel.memory.backend.qdrant");
    EXPECT_EQ(messages.size(), c.warned ? 1u : 0u);
    for (const auto& message : messages) EXPECT_EQ(message.find("secret-key"), std::string::npos);
  }
}

TEST_F(QdrantBackendTest, FactoryBuildsItByName) {
  auto store =
      create_backend("qdrant", peer.url(), Value{{"collection", "built"}, {"vector_size", 2}});
  EXPECT_EQ(store->class_name(), "QdrantBackend");
  run(store->put(rec("m1")));
  EXPECT_EQ(peer.point_count("built"), 1u);

  try {
    create_backend("qdrant", peer.url(), Value{{"vector_size", "big"}});
    FAIL() << "no error";
  } catch (const errors::MemoryOperationError& e) {
    EXPECT_EQ(e.code(), "MEMORY_BACKEND_INVALID_OPTIONS");
  }
  EXPECT_THROW(QdrantBackend({.vector_size = 0}), ValueError);
  EXPECT_THROW(QdrantBackend({.page_size = 0}), ValueError);
}

}  // namespace
}  // namespace korvel::memory::backend
