// The Redis backend against a real server: key layout, older-layout keys, expiry, tenancy, the
// guarded maintenance scripts, and a crash of the server mid-stream.
#include "korvel/memory/backend/redis/redis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/redis/client.hpp"
#include "korvel/infrastructure/redis/errors.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/memory/backend/redis/internal/hash_format.hpp"
#include "korvel/memory/backend/redis/internal/scripts.hpp"
#include "support/manual_clock.hpp"
#include "support/redis_relay.hpp"
#include "support/redis_server.hpp"

namespace korvel::memory::backend {
namespace {

using host::Timestamp;
using infrastructure::redis::Client;
using infrastructure::redis::Reply;
using korvel::test_support::RedisServer;
using korvel::test_support::shared_redis_server;

const Timestamp T0 = Timestamp::naive(2024, 5, 1, 12);

MemoryRecord rec(std::string id, std::string tenant = "default") {
  return {.id = std::move(id),
          .content = "content",
          .memory_type = MemoryType::FACT,
          .tenant = std::move(tenant),
          .created_at = T0,
          .updated_at = T0};
}

using async::run;

std::vector<std::string> texts(const Reply& array) {
  std::vector<std::string> out;
  for (const auto& item : array.as_array()) out.push_back(item.as_text());
  return out;
}

std::vector<std::string> ids_of(const std::vector<RecordRef>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r->id);
  std::sort(out.begin(), out.end());
  return out;
}

// A backend of its own under a prefix named after the test, with a raw client beside it.
class RedisBackendTest : public ::testing::Test {
 protected:
  korvel::test_support::ManualWallClock clock{T0.as_aware()};
  std::string prefix =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ":";
  RedisBackend store{shared_redis_server().url(), {.prefix = prefix}};
  Client raw{shared_redis_server().url()};

  void put(MemoryRecord r) { run(store.put(std::move(r))); }
  Reply redis(std::vector<std::string> args) { return run(raw.command(std::move(args))); }
  std::string record_key(std::string_view tenant, std::string_view id) {
    std::string key = prefix + "record:";
    key.append(tenant).push_back('\0');
    return key.append(id);
  }
  // Writes a hash in the older layout: tenant and id joined by ':'.
  void put_legacy(const MemoryRecord& r, std::string tenant_field) {
    auto fields = internal::to_redis_hash(r);
    for (std::size_t i = 0; i < fields.size(); i += 2) {
      if (fields[i] == "tenant") fields[i + 1] = tenant_field;
    }
    std::vector<std::string> hset = {"HSET", prefix + "record:" + r.tenant + ":" + r.id};
    hset.insert(hset.end(), fields.begin(), fields.end());
    redis(hset);
    redis({"SADD", prefix + "tenant:" + r.tenant, r.id});
  }
};

TEST_F(RedisBackendTest, KeepsEachRecordAsOneHashUnderItsTenantAndId) {
  auto r = rec("r1", "t1");
  r.ttl = 3600;
  put(r);
  const Reply hash = redis({"HGETALL", record_key("t1", "r1")});
  ASSERT_EQ(hash.elements.size(), 70u);
  EXPECT_EQ(hash.elements[0].text, "id");
  EXPECT_EQ(redis({"SMEMBERS", prefix + "tenant:t1"}).elements.at(0).text, "r1");
  const auto ttl = redis({"TTL", record_key("t1", "r1")}).as_integer();
  EXPECT_GT(ttl, 3590);
  EXPECT_LE(ttl, 3600);

  // A rewrite without a ttl clears the earlier expiry; a ttl of 0 sets none either.
  r.ttl.reset();
  put(r);
  EXPECT_EQ(redis({"TTL", record_key("t1", "r1")}).as_integer(), -1);
  r.ttl = 0;
  put(r);
  EXPECT_EQ(redis({"TTL", record_key("t1", "r1")}).as_integer(), -1);
  clock.advance_ms(1);
  EXPECT_EQ(run(store.get("r1", "t1")), nullptr);  // ttl 0: expired at once by the record's test
  EXPECT_EQ(run(store.entries("t1")).size(), 1u);
}

async::Task<void> put_side_by_side(RedisBackend* store) {
  auto fine = async::spawn(store->put(rec("a", "fine")));
  auto broken = async::spawn(store->put(rec("b", "broken")));
  co_await fine;
  EXPECT_THROW(co_await broken, infrastructure::redis::RedisReplyError);
}

TEST_F(RedisBackendTest, PutsOfOneTurnShareATransactionAndFailAlone) {
  redis({"SET", prefix + "tenant:broken", "not a set"});  // SADD to it fails
  auto transactions = [&] {
    const std::string stats = redis({"INFO", "commandstats"}).as_text();
    const auto at = stats.find("cmdstat_exec:calls=");
    return at == std::string::npos ? 0 : std::stoi(stats.substr(at + 19));
  };
  const int before = transactions();
  run(put_side_by_side(&store));
  EXPECT_EQ(transactions(), before + 1);
  EXPECT_NE(run(store.get("a", "fine")), nullptr);
}

// Starts a put and ends the loop before its batch is sent.
async::Task<void> abandon_a_put(RedisBackend* store) {
  auto put = async::spawn(store->put(rec("abandoned")));
  co_await async::yield_now();
}

TEST_F(RedisBackendTest, APutBatchLeftUnsentByItsLoopStrandsNoLaterPut) {
  run(abandon_a_put(&store));
  run(async::wait_for(store.put(rec("later")), 5'000));
  EXPECT_NE(run(store.get("later")), nullptr);
}

TEST_F(RedisBackendTest, RefusesNulInTenantOrIdBeforeSendingAnything) {
  const std::string nul_tenant("a\0b", 3);
  const std::string nul_id("x\0y", 3);
  const std::string tenant_message =
      "tenant may not contain a NUL byte \u2014 it separates the tenant from the record id, and "
      "allowing it would let one tenant address another's keys.";
  try {
    put(rec(nul_id, nul_tenant));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.what(), tenant_message);
  }
  try {
    run(store.put_many({rec("fine"), rec(nul_id)}));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 37), "record id may not contain a NUL byte ");
  }
  EXPECT_THROW(run(store.get(nul_id)), ValueError);
  EXPECT_THROW(run(store.delete_("x", nul_tenant)), ValueError);
  EXPECT_EQ(run(store.count_all_tenants()), 0);  // the batch went whole or not at all
  EXPECT_TRUE(run(store.entries(nul_tenant)).empty());
}

TEST_F(RedisBackendTest, ReadsAndRemovesOlderLayoutHashesOfTheirOwnTenant) {
  // "a" + "b:c" and "a:b" + "c" share the older key prefix:record:a:b:c; its "tenant" field
  // decides.
  put_legacy(rec("b:c", "a"), "a");
  EXPECT_EQ(run(store.get("b:c", "a"))->tenant, "a");
  EXPECT_EQ(run(store.get("c", "a:b")), nullptr);
  EXPECT_EQ(ids_of(run(store.entries("a"))), std::vector<std::string>{"b:c"});
  EXPECT_TRUE(run(store.entries("a:b")).empty());
  EXPECT_FALSE(run(store.delete_("c", "a:b")));
  EXPECT_EQ(redis({"EXISTS", prefix + "record:a:b:c"}).as_integer(), 1);

  // Every tenant: the hash is whose its fields say, and a record key of the same record wins.
  put_legacy(rec("x", "t:1"), "t:1");
  put_legacy(rec("y", "t2"), "t2");
  put(rec("y", "t2"));  // the current write removes the older key
  EXPECT_EQ(redis({"EXISTS", prefix + "record:t2:y"}).as_integer(), 0);
  put_legacy(rec("y", "t2"), "t2");  // an older writer wrote it again meanwhile
  std::vector<std::string> seen;
  for (const auto& r : run(store.entries_all_tenants())) seen.push_back(r->tenant + "/" + r->id);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b:c", "t2/y", "t:1/x"}));
  EXPECT_EQ(run(store.count_all_tenants()), 3);

  // delete removes both layouts of the tenant's record.
  EXPECT_TRUE(run(store.delete_("y", "t2")));
  EXPECT_EQ(run(store.get("y", "t2")), nullptr);
  EXPECT_TRUE(run(store.delete_("b:c", "a")));
  EXPECT_EQ(redis({"EXISTS", prefix + "record:a:b:c"}).as_integer(), 0);
}

TEST_F(RedisBackendTest, GlobCharactersInIdsAndPrefixMatchOnlyThemselves) {
  RedisBackend globbed{shared_redis_server().url(), {.prefix = prefix + "[x]*?\\:"}};
  RedisBackend neighbour{shared_redis_server().url(), {.prefix = prefix + "x-all:"}};
  const std::vector<std::string> ids = {"*", "a?c", "[ab]", "\\", "plain"};
  for (const auto& id : ids) run(globbed.put(rec(id)));
  run(neighbour.put(rec("*")));
  run(neighbour.put(rec("abc")));

  EXPECT_EQ(run(globbed.get("*"))->id, "*");
  EXPECT_EQ(run(globbed.get("abc")), nullptr);
  EXPECT_EQ(run(globbed.count_all_tenants()), 5);
  EXPECT_EQ(ids_of(run(globbed.entries_all_tenants())),
            (std::vector<std::string>{"*", "[ab]", "\\", "a?c", "plain"}));
  EXPECT_EQ(run(globbed.clear_all_tenants()), 5);
  EXPECT_EQ(run(neighbour.count_all_tenants()), 2);
}

TEST_F(RedisBackendTest, IdsWhoseHashRedisExpiredAreDroppedFromTheIndex) {
  put(rec("live"));
  put(rec("gone"));
  put(rec("also-gone"));
  // What Redis's own expiry does: the hash vanishes, its id stays in the set.
  redis({"DEL", record_key("default", "gone")});
  redis({"DEL", record_key("default", "also-gone")});
  EXPECT_EQ(redis({"SCARD", prefix + "tenant:default"}).as_integer(), 3);

  EXPECT_EQ(run(store.count()), 1);  // no quota is refused for records that are gone
  EXPECT_EQ(redis({"SCARD", prefix + "tenant:default"}).as_integer(), 1);

  redis({"SADD", prefix + "tenant:default", "stale"});
  EXPECT_EQ(ids_of(run(store.query())), std::vector<std::string>{"live"});
  EXPECT_EQ(redis({"SISMEMBER", prefix + "tenant:default", "stale"}).as_integer(), 0);
}

TEST_F(RedisBackendTest, CountTellsExpiredRecordsApart) {
  auto short_lived = rec("short");
  short_lived.ttl = 10;
  put(short_lived);
  put(rec("forever"));
  clock.advance_ms(11'000);
  EXPECT_EQ(run(store.count()), 1);
  EXPECT_EQ(run(store.count_all_tenants()), 1);
  EXPECT_EQ(run(store.delete_expired_all_tenants()), 1);
  EXPECT_EQ(run(store.entries()).size(), 1u);
}

TEST_F(RedisBackendTest, DeleteExpiredKeepsARecordRewrittenSinceItWasRead) {
  auto old = rec("m1");
  old.ttl = 10;
  put(old);
  clock.advance_ms(60'000);
  // What delete_expired read: the stored version, created_at and ttl texts.
  const auto seen = redis({"HMGET", record_key("default", "m1"), "version", "created_at", "ttl"});
  auto rewritten = old;
  rewritten.version = 2;
  put(rewritten);  // rewritten between the read and the delete
  auto guarded = [&](const Reply& texts) {
    return redis({"EVAL", std::string(internal::kDeleteIfUnchangedScript), "2",
                  record_key("default", "m1"), prefix + "tenant:default", "m1",
                  texts.elements[0].text, texts.elements[1].text, texts.elements[2].text})
        .as_integer();
  };
  EXPECT_EQ(guarded(seen), 0);
  EXPECT_EQ(run(store.entries()).size(), 1u);
  EXPECT_EQ(guarded(redis({"HMGET", record_key("default", "m1"), "version", "created_at", "ttl"})),
            1);
  EXPECT_EQ(redis({"SCARD", prefix + "tenant:default"}).as_integer(), 0);
}

TEST_F(RedisBackendTest, ClearingEveryTenantLeavesForeignKeysUnderThePrefix) {
  put(rec("m1", "t1"));
  put(rec("m2", "t1"));
  put(rec("m3", "t2"));
  put_legacy(rec("c", "a:b"), "a:b");  // shares prefix:record:a:b:c with tenant "a", id "b:c"
  redis({"SET", prefix + "settings", "keep"});
  redis({"SET", prefix + "recordings", "keep"});

  EXPECT_EQ(run(store.clear("a")), 0);  // the older hash is another tenant's
  EXPECT_EQ(redis({"EXISTS", prefix + "record:a:b:c"}).as_integer(), 1);
  EXPECT_EQ(run(store.clear("t1")), 2);
  EXPECT_EQ(run(store.count_all_tenants()), 2);
  // Hashes no set lists go too: an id missing from its tenant's set, a tenant without a set, an
  // older-layout hash of a tenant without one.
  put(rec("m4", "t2"));
  redis({"SREM", prefix + "tenant:t2", "m4"});
  put(rec("m5", "t3"));
  redis({"DEL", prefix + "tenant:t3"});
  put_legacy(rec("m6", "t4"), "t4");
  redis({"DEL", prefix + "tenant:t4"});
  EXPECT_EQ(run(store.clear_all_tenants()), 5);
  EXPECT_EQ(run(store.count_all_tenants()), 0);
  std::vector<std::string> left = texts(redis({"KEYS", prefix + "*"}));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{prefix + "recordings", prefix + "settings"}));
}

TEST_F(RedisBackendTest, ClearingEveryTenantDeletesKeysOfOtherTypesNamedLikeIndexSets) {
  // A key under the index pattern that is no set: a value another writer put there, and the
  // records and sets of a backend whose prefix extends this one's.
  RedisBackend inner{shared_redis_server().url(), {.prefix = prefix + "tenant:"}};
  run(inner.put(rec("i1", "u1")));
  redis({"SET", prefix + "tenant:note", "x"});
  put(rec("m1", "t1"));
  put_legacy(rec("m2", "t2"), "t2");
  EXPECT_EQ(run(store.clear_all_tenants()), 2);
  EXPECT_TRUE(redis({"KEYS", prefix + "*"}).as_array().empty());
  // The older-layout key of (tenant "tenant", id "u1") is the index set of tenant "u1" of a
  // backend under prefix + "record:": the clear of tenant "tenant" meets a set where it reads a
  // hash. What it deleted before stays deleted, and the rest goes by the scan of record keys.
  RedisBackend records_inner{shared_redis_server().url(), {.prefix = prefix + "record:"}};
  run(records_inner.put(rec("z", "u1")));
  put(rec("u1", "tenant"));
  run(store.clear_all_tenants());
  EXPECT_TRUE(redis({"KEYS", prefix + "*"}).as_array().empty());
}

TEST_F(RedisBackendTest, ClearingEveryTenantUnderANestedPrefixKeepsTheOuterBackendsIds) {
  // The inner backend's keys all lie under the outer one's prefix, not the other way round: its
  // clear of every tenant leaves the outer backend's ids in the set they share, and the outer
  // backend's clear of every tenant takes the inner one's keys with its own.
  RedisBackend inner{shared_redis_server().url(), {.prefix = prefix + "tenant:"}};
  for (const auto& id : {"o1", "s"}) put(rec(id, "tenant:u"));
  for (const auto& id : {"i1", "s"}) run(inner.put(rec(id, "u")));
  EXPECT_EQ(run(inner.clear_all_tenants()), 2);
  EXPECT_EQ(run(inner.count_all_tenants()), 0);
  EXPECT_EQ(run(store.count("tenant:u")), 2);
  EXPECT_EQ(ids_of(run(store.entries("tenant:u"))), (std::vector<std::string>{"o1", "s"}));
  run(inner.put(rec("i1", "u")));
  EXPECT_EQ(run(store.clear_all_tenants()), 2);
  EXPECT_TRUE(redis({"KEYS", prefix + "*"}).as_array().empty());
}

TEST_F(RedisBackendTest, AKeyOfAnotherTypeAtAnOlderLayoutPositionFailsNoOperation) {
  // Another writer's value sits where the older layout would keep (t, r37): every operation that
  // looks there reads it as no record of the tenant, and writes nothing of it half.
  std::vector<MemoryRecord> rows;
  for (int i = 0; i < 100; ++i) rows.push_back(rec("r" + std::to_string(i), "t"));
  run(store.put_many(rows));
  redis({"SET", prefix + "record:t:r37", "another writer's value"});
  redis({"SET", prefix + "record:t:gone", "another writer's value"});
  redis({"SADD", prefix + "tenant:t", "gone"});  // an id whose hash is gone

  EXPECT_EQ(run(store.get("gone", "t")), nullptr);
  EXPECT_EQ(run(store.get_batch({"gone", "r1"}, "t")).size(), 1u);
  EXPECT_EQ(run(store.query({.tenant = "t"})).size(), 100u);
  EXPECT_EQ(run(store.count("t")), 100);
  EXPECT_EQ(run(store.count_all_tenants()), 100);
  EXPECT_TRUE(run(store.delete_("r37", "t")));
  EXPECT_EQ(redis({"SISMEMBER", prefix + "tenant:t", "r37"}).as_integer(), 0);
  EXPECT_EQ(redis({"GET", prefix + "record:t:r37"}).as_text(), "another writer's value");
  put(rec("r37", "t"));  // no ':' in tenant or id: the older key is the record's own, and goes
  EXPECT_EQ(redis({"EXISTS", prefix + "record:t:r37"}).as_integer(), 0);
  redis({"SET", prefix + "record:t:r37", "another writer's value"});

  // The clear of every tenant counts the 100 records its tenant script removed, and the two
  // foreign keys it then deletes alone.
  EXPECT_EQ(run(store.clear_all_tenants()), 102);
  EXPECT_TRUE(redis({"KEYS", prefix + "*"}).as_array().empty());
}

TEST_F(RedisBackendTest, APutRemovesOnlyItsOwnTenantsOlderLayoutHash) {
  // "a" + "b:c" and "a:b" + "c" share the older key prefix:record:a:b:c; it is "a:b"'s.
  put_legacy(rec("c", "a:b"), "a:b");
  put(rec("b:c", "a"));
  const RecordRef kept = run(store.get("c", "a:b"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->tenant, "a:b");
  EXPECT_EQ(run(store.count_all_tenants()), 2);
  put(rec("c", "a:b"));  // its own put moves it to its record key
  EXPECT_EQ(redis({"EXISTS", prefix + "record:a:b:c"}).as_integer(), 0);
  EXPECT_EQ(run(store.count_all_tenants()), 2);
}

TEST_F(RedisBackendTest, ReadsOfEveryTenantFindARecordMovingFromTheOlderLayout) {
  // The relay holds the first hash read of each call until a put has moved the record from its
  // older key to its record key, the moment between finding the record and reading it.
  const std::vector<std::pair<std::string, std::function<std::size_t(RedisBackend&)>>> reads = {
      {"count",
       [](RedisBackend& b) { return static_cast<std::size_t>(run(b.count_all_tenants())); }},
      {"entries", [](RedisBackend& b) { return run(b.entries_all_tenants()).size(); }}};
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    put_legacy(rec("m1", "moving"), "moving");
    korvel::test_support::RedisRelay relay(shared_redis_server().port());
    std::atomic<bool> moved{false};
    relay.before = [&](std::string_view sent) {
      if (moved || sent.find("HGETALL") == std::string_view::npos) return;
      moved = true;
      RedisBackend mover{shared_redis_server().url(), {.prefix = prefix}};
      run(mover.put(rec("m1", "moving")));
    };
    RedisBackend reader{relay.url(), {.prefix = prefix}};
    EXPECT_EQ(read(reader), 1u);
    EXPECT_TRUE(moved);
    reader.close();
    run(store.clear_all_tenants());
  }
}

TEST_F(RedisBackendTest, ReadsOfEveryTenantReadTheRecordsOfManyTenantsTogether) {
  // One record in each of 600 tenants, read 100 to a round trip: the sets and hashes are read in
  // batches across tenants, not a round trip or more per tenant.
  constexpr int kTenants = 600;
  std::vector<MemoryRecord> records;
  for (int i = 0; i < kTenants; ++i) records.push_back(rec("r", "t" + std::to_string(i)));
  run(store.put_many(records));
  korvel::test_support::RedisRelay relay(shared_redis_server().port());
  std::atomic<int> requests{0};
  relay.before = [&](std::string_view) { ++requests; };
  RedisBackend reader{relay.url(), {.prefix = prefix, .read_batch_size = 100}};
  EXPECT_EQ(run(reader.count_all_tenants()), kTenants);
  // A few pages of the scan and six batches a call; a request the relay receives in pieces counts
  // once per piece.
  EXPECT_LE(requests.exchange(0), 4 * (3 + 6));
  EXPECT_EQ(run(reader.entries_all_tenants()).size(), static_cast<std::size_t>(kTenants));
  EXPECT_LE(requests.load(), 4 * (3 + 6));
  reader.close();
}

// Commands the server ran since the last CONFIG RESETSTAT, those of scripts included, less the
// INFO that asks.
long long commands_run(Client& raw) {
  const std::string stats = run(raw.command({"INFO", "commandstats"})).as_text();
  long long total = 0;
  for (std::size_t at = 0; (at = stats.find("calls=", at)) != std::string::npos; at += 6) {
    total += std::stoll(stats.substr(at + 6));
  }
  return total - 1;
}

TEST_F(RedisBackendTest, ReadsOfEveryTenantCostWhatIsStoredNotWhatRedisExpired) {
  // The same 200 records over 20 tenants under this prefix and a sibling one; here the sets also
  // list 2,000 ids whose hashes Redis expired (the hash gone, its id left in its set). A read of
  // every tenant pays here what it pays there, and a test of each set's gone ids together, a few
  // commands for each tenant and each batch of 256 ids: not a read of each, and once, since they
  // leave their sets. Tenants named "tenant:<n>", whose sets' keys a backend under the prefix +
  // "tenant:" could share, pay what tenants named "t<n>" pay.
  constexpr int kTenants = 20;
  constexpr int kLive = 200;
  constexpr int kGone = 2000;
  for (const std::string naming : {"t", "tenant:"}) {
    SCOPED_TRACE("tenants named " + naming + "<n>");
    for (const auto& key : texts(redis({"KEYS", prefix + "*"}))) redis({"DEL", key});
    const auto tenant = [&](int i) { return naming + std::to_string(i % kTenants); };
    RedisBackend sibling{shared_redis_server().url(), {.prefix = prefix + "-sibling:"}};
    std::vector<MemoryRecord> live;
    for (int i = 0; i < kLive; ++i) live.push_back(rec("live" + std::to_string(i), tenant(i)));
    run(store.put_many(live));
    run(sibling.put_many(live));
    auto leave_gone_ids = [&] {
      std::vector<MemoryRecord> gone;
      std::vector<std::vector<std::string>> expiries;
      for (int i = 0; i < kGone; ++i) {
        gone.push_back(rec("gone" + std::to_string(i), tenant(i)));
        expiries.push_back({"DEL", record_key(gone.back().tenant, gone.back().id)});
      }
      run(store.put_many(gone));
      run(raw.pipeline(expiries));
    };
    auto listed = [&] {
      std::int64_t ids = 0;
      for (int t = 0; t < kTenants; ++t) {
        ids += redis({"SCARD", prefix + "tenant:" + tenant(t)}).as_integer();
      }
      return ids;
    };
    auto commands_of = [&](const std::function<void(RedisBackend&)>& read, RedisBackend& reader) {
      redis({"CONFIG", "RESETSTAT"});
      read(reader);
      return commands_run(raw);
    };
    const std::vector<std::pair<std::string, std::function<void(RedisBackend&)>>> reads = {
        {"count", [&](RedisBackend& b) { EXPECT_EQ(run(b.count_all_tenants()), kLive); }},
        {"entries",
         [&](RedisBackend& b) {
           EXPECT_EQ(run(b.entries_all_tenants()).size(), std::size_t{kLive});
         }},
        {"relationship entries",
         [](RedisBackend& b) { EXPECT_TRUE(run(b.relationship_entries_all_tenants()).empty()); }},
        {"delete_expired",
         [](RedisBackend& b) { EXPECT_EQ(run(b.delete_expired_all_tenants()), 0); }}};
    for (const auto& [name, read] : reads) {
      SCOPED_TRACE(name);
      leave_gone_ids();
      const long long plain = commands_of(read, sibling);
      EXPECT_LE(plain, 2 * kLive);
      EXPECT_LE(commands_of(read, store), plain + 3 * (kTenants + kGone / 256));
      EXPECT_EQ(listed(), kLive);
      EXPECT_LE(commands_of(read, store), plain + 2);  // a SCAN page more or less
    }
  }
}

TEST_F(RedisBackendTest, ReadsOfEveryTenantDropOnlyIdsFoundInNeitherLayout) {
  // Batches of 1 and 2 read tenant "t" over several round trips; 256 reads every set in one.
  for (const std::int64_t batch : {1, 2, 256}) {
    SCOPED_TRACE(batch);
    for (const auto& id : {"r1", "r2", "r3"}) put(rec(id, "t"));
    redis({"SADD", prefix + "tenant:t", "gone1", "gone2"});  // hashes Redis expired
    put_legacy(rec("old", "t"), "t");
    // prefix:record:a:b:c is tenant "a:b"'s record "c"; tenant "a" lists a "b:c" it has not.
    put_legacy(rec("c", "a:b"), "a:b");
    redis({"SADD", prefix + "tenant:a", "b:c"});
    // Another writer's values: at an older-layout position of a listed id, and named like a set.
    redis({"SET", prefix + "record:t:foreign", "another writer's value"});
    redis({"SADD", prefix + "tenant:t", "foreign"});
    redis({"SET", prefix + "tenant:note", "not a set"});
    // A backend whose prefix extends this one: its index set of tenant "u" is this one's of
    // tenant "tenant:u", and each holds a record there.
    RedisBackend inner{shared_redis_server().url(), {.prefix = prefix + "tenant:"}};
    run(inner.put(rec("i1", "u")));
    put(rec("o1", "tenant:u"));
    redis({"SADD", prefix + "tenant:tenant:u", "gone3"});  // neither holds a record of it

    RedisBackend reader{shared_redis_server().url(), {.prefix = prefix, .read_batch_size = batch}};
    std::vector<std::string> read;
    for (const auto& r : run(reader.entries_all_tenants())) read.push_back(r->tenant + "/" + r->id);
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read,
              (std::vector<std::string>{"a:b/c", "t/old", "t/r1", "t/r2", "t/r3", "tenant:u/o1"}));
    auto members = [&](const std::string& key) {
      std::vector<std::string> ids = texts(redis({"SMEMBERS", key}));
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    EXPECT_EQ(members(prefix + "tenant:t"), (std::vector<std::string>{"old", "r1", "r2", "r3"}));
    EXPECT_TRUE(members(prefix + "tenant:a").empty());
    EXPECT_EQ(members(prefix + "tenant:a:b"), std::vector<std::string>{"c"});
    const std::vector<std::string> shared_set = {"i1", "o1"};
    EXPECT_EQ(members(prefix + "tenant:tenant:u"), shared_set);
    // Nor does the inner backend's read of every tenant drop this one's id from the set.
    EXPECT_EQ(run(inner.count_all_tenants()), 1);
    EXPECT_EQ(run(inner.entries_all_tenants()).size(), 1u);
    EXPECT_EQ(run(inner.delete_expired_all_tenants()), 0);
    EXPECT_EQ(members(prefix + "tenant:tenant:u"), shared_set);
    EXPECT_EQ(redis({"GET", prefix + "record:t:foreign"}).as_text(), "another writer's value");
    EXPECT_EQ(redis({"GET", prefix + "tenant:note"}).as_text(), "not a set");
    EXPECT_EQ(run(reader.count_all_tenants()), 6);
    for (const auto& key : texts(redis({"KEYS", prefix + "*"}))) redis({"DEL", key});
  }
}

// The keys the server looked up since the last CONFIG RESETSTAT (found or not).
long long keys_looked_up(Client& raw) {
  const std::string stats = run(raw.command({"INFO", "stats"})).as_text();
  long long total = 0;
  for (const std::string field : {"keyspace_hits:", "keyspace_misses:"}) {
    total += std::stoll(stats.substr(stats.find(field) + field.size()));
  }
  return total;
}

TEST_F(RedisBackendTest, ATenantNameRepeatingTheSetWordCostsEachListedIdAFewLookups) {
  // Each "tenant:" in a set's key may begin another backend's share of it; a tenant whose name
  // repeats it 400 times is not 400 backends to look through for each id Redis expired (that cost
  // grows with the square of the name and holds the server for seconds). Each operation answers
  // right and looks up a few keys for each listed id, however long the name.
  std::string tenant;
  for (int i = 0; i < 400; ++i) tenant += "tenant:";
  constexpr int kGone = 50;
  const std::vector<std::pair<std::string, std::function<void()>>> acts = {
      {"count", [&] { EXPECT_EQ(run(store.count(tenant)), 1); }},
      {"entries", [&] { EXPECT_EQ(run(store.entries(tenant)).size(), 1u); }},
      {"delete_expired", [&] { EXPECT_EQ(run(store.delete_expired(tenant)), 0); }},
      {"count of every tenant", [&] { EXPECT_EQ(run(store.count_all_tenants()), 1); }},
      {"delete of a gone id", [&] { EXPECT_FALSE(run(store.delete_("gone0", tenant))); }},
      {"clear", [&] { EXPECT_EQ(run(store.clear(tenant)), 1); }}};
  for (const auto& [name, act] : acts) {
    SCOPED_TRACE(name);
    for (const auto& key : texts(redis({"KEYS", prefix + "*"}))) redis({"DEL", key});
    std::vector<MemoryRecord> records = {rec("live", tenant)};
    for (int i = 0; i < kGone; ++i) records.push_back(rec("gone" + std::to_string(i), tenant));
    run(store.put_many(records));
    for (int i = 0; i < kGone; ++i) redis({"DEL", record_key(tenant, "gone" + std::to_string(i))});
    redis({"CONFIG", "RESETSTAT"});
    act();
    EXPECT_LE(keys_looked_up(raw), 8 * (kGone + 1));
  }
}

TEST_F(RedisBackendTest, BackendsSharingAnIndexSetUnlistOnlyIdsNeitherHolds) {
  // Under prefix P + "tenant:" the set of tenant "u" is P "tenant:tenant:u", the set of tenant
  // "tenant:u" under P. Each backend keeps a record of its own and one of the id "s" both hold
  // there; the set also lists "gone", whose hash Redis expired. Whichever backend reads, deletes
  // or clears its tenant (through a relay, with the other backend putting "late" before each of
  // its requests in turn), the other counts and lists all it holds, and "gone" leaves the set
  // wherever a read finds it.
  struct Side {
    std::string prefix, tenant, own;
  };
  const Side outer{prefix, "tenant:u", "o1"};
  const Side inner{prefix + "tenant:", "u", "i1"};
  const std::string shared_set = prefix + "tenant:tenant:u";
  struct Act {
    std::string name;
    std::function<void(RedisBackend&, const std::string&)> run;
    bool prunes;  // drops "gone" from the set
    std::vector<std::string> left_to_actor;
  };
  const std::vector<Act> acts = {
      {"count", [](RedisBackend& b, const std::string& t) { run(b.count(t)); }, true, {"own", "s"}},
      {"query",
       [](RedisBackend& b, const std::string& t) { run(b.query({.tenant = t})); },
       true,
       {"own", "s"}},
      {"entries",
       [](RedisBackend& b, const std::string& t) { run(b.entries(t)); },
       true,
       {"own", "s"}},
      {"delete_expired",
       [](RedisBackend& b, const std::string& t) { run(b.delete_expired(t)); },
       true,
       {"own", "s"}},
      {"delete of s",
       [](RedisBackend& b, const std::string& t) { run(b.delete_("s", t)); },
       false,
       {"own"}},
      {"clear", [](RedisBackend& b, const std::string& t) { run(b.clear(t)); }, true, {}}};
  korvel::test_support::RedisRelay relay(shared_redis_server().port());
  std::atomic<int> sent{0};
  std::atomic<int> put_before{0};
  std::atomic<const Side*> other_side{nullptr};
  relay.before = [&](std::string_view) {
    if (++sent != put_before) return;
    RedisBackend other{shared_redis_server().url(), {.prefix = (*other_side).prefix}};
    run(other.put(rec("late", (*other_side).tenant)));
  };
  auto ids_held = [&](const Side& side) {
    RedisBackend b{shared_redis_server().url(), {.prefix = side.prefix}};
    EXPECT_EQ(run(b.count(side.tenant)), std::int64_t(run(b.entries(side.tenant)).size()));
    return ids_of(run(b.query({.tenant = side.tenant})));
  };
  for (const auto& act : acts) {
    for (const bool outer_acts : {true, false}) {
      const Side& actor = outer_acts ? outer : inner;
      const Side& other = outer_acts ? inner : outer;
      other_side = &other;
      for (int request = 0;; ++request) {
        SCOPED_TRACE(act.name + (outer_acts ? " by the outer backend" : " by the inner backend") +
                     ", the other putting before request " + std::to_string(request));
        for (const auto& key : texts(redis({"KEYS", prefix + "*"}))) redis({"DEL", key});
        for (const Side* side : {&outer, &inner}) {
          RedisBackend b{shared_redis_server().url(), {.prefix = side->prefix}};
          run(b.put(rec(side->own, side->tenant)));
          run(b.put(rec("s", side->tenant)));
        }
        redis({"SADD", shared_set, "gone"});
        RedisBackend reader{relay.url(), {.prefix = actor.prefix}};
        sent = 0;
        put_before = request;
        act.run(reader, actor.tenant);
        put_before = 0;
        if (request > 0 && sent < request) break;  // every moment between requests was tried
        EXPECT_EQ(redis({"SISMEMBER", shared_set, "gone"}).as_integer(), act.prunes ? 0 : 1);
        std::vector<std::string> other_ids = {other.own, "s"};
        if (request > 0) other_ids.push_back("late");
        std::sort(other_ids.begin(), other_ids.end());
        EXPECT_EQ(ids_held(other), other_ids);
        std::vector<std::string> actor_ids;
        for (const auto& id : act.left_to_actor) actor_ids.push_back(id == "own" ? actor.own : id);
        std::sort(actor_ids.begin(), actor_ids.end());
        EXPECT_EQ(ids_held(actor), actor_ids);
      }
    }
  }
}

// What a read of every tenant answers, as comparable text.
using AllTenantsRead = std::function<std::string(RedisBackend&)>;

// The ids of `records` as "tenant/id", sorted.
std::string listing(const std::vector<RecordRef>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r->tenant + "/" + r->id);
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const auto& id : ids) out += id + " ";
  return out;
}

TEST_F(RedisBackendTest, ReadsOfEveryTenantHoldAgainstASecondWriterBeforeEachRequest) {
  // Three tenants of four records (the first of each related to another), one of them in the older
  // layout, two ids whose hashes Redis expired and one record expired by its own ttl; reads of two
  // ids a batch, so tenant t0 is read in slices. A second backend acts before the Nth request of
  // the read, for each N in turn: the read answers what the store held before the act or after it,
  // and every stored record keeps its id in its tenant's set.
  clock.advance_ms(2 * 3600 * 1000.0);
  auto seed = [&] {
    std::vector<std::string> del = {"DEL"};
    for (const auto& key : texts(redis({"KEYS", prefix + "*"}))) del.push_back(key);
    if (del.size() > 1) redis(del);
    std::vector<MemoryRecord> records;
    for (int t = 0; t < 3; ++t) {
      for (int i = 0; i < 4; ++i) {
        records.push_back(rec("r" + std::to_string(i), "t" + std::to_string(t)));
        if (i == 0) records.back().related_to = {"r1"};
      }
    }
    records.push_back(rec("x", "t2"));
    records.back().ttl = 3600;
    run(store.put_many(records));
    put_legacy(rec("old", "t0"), "t0");
    redis({"SADD", prefix + "tenant:t1", "g0", "g1"});
  };
  const std::vector<std::pair<std::string, std::function<void(RedisBackend&)>>> acts = {
      {"moves t0/old to its record key", [](RedisBackend& b) { run(b.put(rec("old", "t0"))); }},
      {"deletes t1/r0", [](RedisBackend& b) { run(b.delete_("r0", "t1")); }},
      {"puts t2/new", [](RedisBackend& b) { run(b.put(rec("new", "t2"))); }},
      {"rewrites t2/x without a ttl", [](RedisBackend& b) { run(b.put(rec("x", "t2"))); }},
      {"deletes t0/r3's hash as Redis's expiry does", [this](RedisBackend&) {
         Client direct{shared_redis_server().url()};
         run(direct.command({"DEL", record_key("t0", "r3")}));
       }}};
  const std::vector<std::pair<std::string, AllTenantsRead>> reads = {
      {"count", [](RedisBackend& b) { return std::to_string(run(b.count_all_tenants())); }},
      {"entries", [](RedisBackend& b) { return listing(run(b.entries_all_tenants())); }},
      {"relationship entries",
       [](RedisBackend& b) { return listing(run(b.relationship_entries_all_tenants())); }},
      {"delete_expired",
       [](RedisBackend& b) { return std::to_string(run(b.delete_expired_all_tenants())); }}};
  // Every record hash under the prefix is listed by its tenant's set.
  auto every_record_listed = [&] {
    const std::string head = prefix + "record:";
    for (const auto& key : texts(redis({"KEYS", head + "*"}))) {
      const std::string rest = key.substr(head.size());
      std::string tenant = rest.substr(0, rest.find('\0'));
      if (tenant == rest) tenant = redis({"HGET", key, "tenant"}).as_text();
      const std::string id = rest.substr(tenant.size() + 1);
      if (redis({"SISMEMBER", prefix + "tenant:" + tenant, id}).as_integer() != 1) return false;
    }
    return true;
  };
  // The reader's requests pass the relay, which lets the second writer act before the Nth.
  korvel::test_support::RedisRelay relay(shared_redis_server().port());
  std::atomic<int> sent{0};
  std::atomic<int> act_before{0};
  std::atomic<const std::function<void(RedisBackend&)>*> acting{nullptr};
  relay.before = [&](std::string_view) {
    if (++sent != act_before) return;
    RedisBackend second{shared_redis_server().url(), {.prefix = prefix}};
    (*acting)(second);
  };
  RedisBackend reader{relay.url(), {.prefix = prefix, .read_batch_size = 2}};
  for (const auto& [read_name, read] : reads) {
    for (const auto& [act_name, act] : acts) {
      SCOPED_TRACE(read_name + ", the second writer " + act_name);
      seed();
      const std::string before = read(store);
      seed();
      act(store);
      const std::string after = read(store);
      acting = &act;
      for (int request = 1;; ++request) {
        SCOPED_TRACE(request);
        seed();
        sent = 0;
        act_before = request;
        const std::string answer = read(reader);
        act_before = 0;
        if (sent < request) break;  // the read sent fewer requests: every moment was tried
        EXPECT_TRUE(answer == before || answer == after)
            << answer << " against " << before << " / " << after;
        EXPECT_TRUE(every_record_listed());
      }
    }
  }
}

// Clears every tenant on its own loop and connection until told to stop.
async::Task<void> clear_until(RedisBackend* store, const std::atomic<bool>* stop) {
  while (!stop->load()) co_await store->clear_all_tenants();
}

TEST_F(RedisBackendTest, ClearingEveryTenantLeavesNoConcurrentPutOutsideItsTenantsSet) {
  // Records of another prefix lengthen each scan, so puts land while a clear is under way.
  RedisBackend noise{shared_redis_server().url(), {.prefix = prefix + "noise:"}};
  std::vector<MemoryRecord> filler;
  for (int i = 0; i < 5000; ++i) filler.push_back(rec("n" + std::to_string(i)));
  run(noise.put_many(filler));

  RedisBackend clearer{shared_redis_server().url(), {.prefix = prefix}};
  // A put made while a clear is under way: each round ends with puts beside the clears.
  constexpr int kRounds = 6;
  constexpr int kPuts = 100;
  const std::vector<std::string> tenants = {"t1", "t2", "t3"};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> stop{false};
    std::thread clearing([&] { run(clear_until(&clearer, &stop)); });
    for (int i = 0; i < kPuts; ++i) put(rec("r" + std::to_string(i), tenants[i % 3]));
    stop = true;
    clearing.join();

    // Every put the clears left stored is listed by its tenant's reads, and its tenant's clear
    // removes it.
    for (const auto& tenant : tenants) {
      SCOPED_TRACE(tenant);
      const auto listed = ids_of(run(store.query({.tenant = tenant})));
      std::vector<std::string> found;
      for (int i = 0; i < kPuts; ++i) {
        const std::string id = "r" + std::to_string(i);
        if (run(store.get(id, tenant))) found.push_back(id);
      }
      std::sort(found.begin(), found.end());
      EXPECT_EQ(listed, found);
      EXPECT_EQ(run(store.count(tenant)), static_cast<std::int64_t>(found.size()));
      EXPECT_EQ(run(store.clear(tenant)), static_cast<std::int64_t>(found.size()));
    }
    EXPECT_TRUE(redis({"KEYS", prefix + "record:*"}).as_array().empty());
  }
  run(noise.clear_all_tenants());
}

// Moves the records of `ids` back and forth between the layouts `rounds` times: each time one
// transaction rewrites them under their older keys and removes the record keys, then a put moves
// them to the record keys. Every moment, each record is stored in one layout or the other.
async::Task<void> move_between_layouts(std::string url, std::string prefix,
                                       std::vector<std::string> ids, int rounds) {
  Client raw(url);
  RedisBackend store(url, {.prefix = prefix});
  std::vector<MemoryRecord> records;
  for (const auto& id : ids) records.push_back(rec(id, "moving"));
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::vector<std::string>> to_older;
    for (const auto& r : records) {
      std::string key = prefix + "record:" + r.tenant;
      std::vector<std::string> hset = {"HSET", key + ":" + r.id};
      for (auto& text : internal::to_redis_hash(r)) hset.push_back(std::move(text));
      to_older.push_back(std::move(hset));
      key.push_back('\0');
      to_older.push_back({"DEL", key + r.id});
    }
    co_await raw.transaction(std::move(to_older));
    co_await store.put_many(records);
  }
}

TEST_F(RedisBackendTest, AReadFindsARecordMovingFromTheOlderLayout) {
  const std::vector<std::string> ids = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"};
  std::vector<MemoryRecord> records;
  for (const auto& id : ids) records.push_back(rec(id, "moving"));
  run(store.put_many(records));
  // A read that finds a record key empty reads the older key next: the move must not hide the
  // record from both.
  const std::vector<std::pair<std::string, std::function<std::size_t()>>> reads = {
      {"get", [&] { return run(store.get("m0", "moving")) ? std::size_t{1} : std::size_t{0}; }},
      {"get_batch", [&] { return run(store.get_batch(ids, "moving")).size(); }},
      {"query", [&] { return run(store.query({.tenant = "moving"})).size(); }}};
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    const std::size_t all = name == "get" ? 1 : ids.size();
    std::atomic<bool> moved{false};
    std::thread mover([&] {
      run(move_between_layouts(shared_redis_server().url(), prefix, ids, 100));
      moved = true;
    });
    std::size_t short_reads = 0;
    while (!moved.load()) short_reads += read() != all;
    mover.join();
    EXPECT_EQ(short_reads, 0u);
  }
}

TEST_F(RedisBackendTest, ReadsInBatchesAndStopsAtTheLimit) {
  RedisBackend small{shared_redis_server().url(), {.prefix = prefix, .read_batch_size = 3}};
  std::vector<MemoryRecord> many;
  for (int i = 0; i < 10; ++i) many.push_back(rec("m" + std::to_string(i)));
  run(small.put_many(many));
  EXPECT_EQ(run(small.query()).size(), 10u);
  EXPECT_EQ(run(small.query({.limit = 4})).size(), 4u);
  EXPECT_EQ(run(small.get_batch({"m1", "m9", "m1", "nope"})).size(), 2u);
  EXPECT_EQ(run(small.entries_all_tenants()).size(), 10u);
  EXPECT_THROW(RedisBackend("redis://h", {.read_batch_size = 0}), ValueError);
}

TEST(RedisBackendReads, AFailedReadReportsNoBatchItHadAskedForAhead) {
  int unobserved = 0;
  auto previous = async::set_unobserved_failure_hook([&](std::exception_ptr) { ++unobserved; });
  // Nothing listens there: the first batch fails, and so does the one asked for behind it.
  RedisBackend store{"redis://127.0.0.1:1", {.read_batch_size = 1}};
  EXPECT_THROW(run(store.get_batch({"a", "b", "c"})), infrastructure::redis::RedisConnectionError);
  async::set_unobserved_failure_hook(std::move(previous));
  EXPECT_EQ(unobserved, 0);
}

TEST(RedisBackendFactory, BuildsTheBackendWithoutConnecting) {
  auto store = create_backend("redis", "redis://127.0.0.1:1",
                              Value{{"prefix", "p:"}, {"command_timeout_ms", 500}});
  EXPECT_NE(dynamic_cast<RedisBackend*>(store.get()), nullptr);
  EXPECT_THROW(run(store->count()), infrastructure::redis::RedisConnectionError);
  try {
    create_backend("redis", std::nullopt, Value{{"host", "x"}});
    ADD_FAILURE();
  } catch (const errors::MemoryOperationError& e) {
    EXPECT_EQ(e.code(), "MEMORY_BACKEND_INVALID_OPTIONS");
  }
}

using Acknowledged = std::map<std::string, MemoryRecord>;

async::Task<void> write_one(RedisBackend* store, MemoryRecord r, Acknowledged* acknowledged) {
  co_await store->put(r);
  acknowledged->emplace(r.id, std::move(r));
}

async::Task<void> kill_after(RedisServer* server, const Acknowledged* acknowledged,
                             std::size_t writes) {
  while (acknowledged->size() < writes) co_await async::sleep(1);
  server->kill();
}

// Waves of concurrent puts beside put_many batches, streamed until the server is killed in the
// middle of them; every write acknowledged before the kill is recorded.
async::Task<void> stream_until_killed(RedisBackend* store, RedisServer* server,
                                      Acknowledged* acknowledged) {
  auto killer = async::spawn(kill_after(server, acknowledged, 1500));
  int next = 0;
  bool broken = false;
  while (!broken) {
    std::vector<async::TaskHandle<void>> wave;
    for (int i = 0; i < 50; ++i, ++next) {
      auto r = rec("p" + std::to_string(next), next % 2 ? "odd" : "even");
      r.content = std::string(200, static_cast<char>('a' + next % 26));
      r.embedding = std::vector<double>(16, next / 7.0);
      r.metadata = Value{{"n", next}};
      wave.push_back(async::spawn(write_one(store, std::move(r), acknowledged)));
    }
    std::vector<MemoryRecord> batch;
    for (int i = 0; i < 20; ++i, ++next) batch.push_back(rec("b" + std::to_string(next), "batch"));
    try {
      co_await store->put_many(batch);
      for (auto& r : batch) acknowledged->emplace(r.id, r);
    } catch (const infrastructure::redis::RedisError&) {
      broken = true;
    }
    for (auto& handle : wave) {
      try {
        co_await handle;
      } catch (const infrastructure::redis::RedisError&) {
        broken = true;
      }
    }
  }
  co_await killer;
}

TEST(RedisBackendCrash, EveryAcknowledgedWriteSurvivesAKill) {
  RedisServer server;
  RedisBackend store(server.url());
  Acknowledged acknowledged;
  run(stream_until_killed(&store, &server, &acknowledged));
  ASSERT_GE(acknowledged.size(), 1500u);

  server.start();  // the same folder: the append-only file is replayed
  std::map<std::string, std::vector<std::string>> by_tenant;
  for (const auto& [id, r] : acknowledged) by_tenant[r.tenant].push_back(id);
  for (const auto& [tenant, ids] : by_tenant) {
    const auto back = run(store.get_batch(ids, tenant));
    ASSERT_EQ(back.size(), ids.size()) << tenant;
    for (const auto& r : back) EXPECT_EQ(*r, acknowledged.at(r->id));
  }
}

}  // namespace
}  // namespace korvel::memory::backend
