#include "korvel/memory/backend/redis/internal/hash_format.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"

namespace korvel::memory::backend::internal {
namespace {

using host::Timestamp;

MemoryRecord required_only() {
  return {.id = "m1",
          .content = "likes tea",
          .memory_type = MemoryType::PREFERENCE,
          .tenant = "acme",
          .version = 3,
          .metadata = Value::object(),
          .created_at = Timestamp::naive(2024, 5, 1, 12),
          .updated_at = Timestamp::naive(2024, 5, 1, 12)};
}

std::vector<std::pair<std::string, std::string>> pairs_of(const std::vector<std::string>& flat) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) out.emplace_back(flat[i], flat[i + 1]);
  return out;
}

HashPairs view(const std::vector<std::pair<std::string, std::string>>& pairs) {
  HashPairs out;
  for (const auto& [k, v] : pairs) out.emplace_back(k, v);
  return out;
}

MemoryRecord read(const std::map<std::string, std::string>& hash) {
  HashPairs pairs;
  for (const auto& [k, v] : hash) pairs.emplace_back(k, v);
  return from_redis_hash(pairs);
}

std::map<std::string, std::string> required_hash() {
  return {{"id", "m1"},
          {"content", "c"},
          {"memory_type", "fact"},
          {"tenant", "t"},
          {"version", "1"},
          {"created_at", "2024-05-01T12:00:00"},
          {"updated_at", "2024-05-01T12:00:00"}};
}

TEST(RedisHashFormat, WritesEveryFieldAsText) {
  MemoryRecord r = required_only();
  r.metadata = Value{{"b", 1}, {"a", "\u00e9"}};
  r.tags = {"x", "\U0001F600"};
  r.source_reliability = 1.0;
  r.importance_score = 0.00001;
  r.confidence_score = 1e16;
  r.is_confirmed = true;
  r.embedding = std::vector<double>{0.5, 1.0};
  r.ttl = 0;
  r.session_id = "";
  r.accessed_at = Timestamp::utc(2024, 5, 2, 8, 30, 0, 123456);
  r.lifecycle = LifecycleState::QUARANTINED;

  const auto pairs = pairs_of(to_redis_hash(r));
  ASSERT_EQ(pairs.size(), 35u);
  EXPECT_EQ(pairs.front().first, "id");
  EXPECT_EQ(pairs.back().first, "is_deleted");
  const std::map<std::string, std::string> by_name(pairs.begin(), pairs.end());
  const std::map<std::string, std::string> expected = {
      {"memory_type", "preference"},
      {"version", "3"},
      {"metadata", R"({"b": 1, "a": "\u00e9"})"},
      {"created_at", "2024-05-01T12:00:00"},
      {"tags", R"(["x", "\ud83d\ude00"])"},
      {"session_id", ""},
      {"source_reliability", "1.0"},
      {"is_confirmed", "True"},
      {"is_disputed", "False"},
      {"related_to", "[]"},
      {"importance_score", "1e-05"},
      {"confidence_score", "1e+16"},
      {"quality_score", "0.0"},
      {"embedding", "[0.5, 1.0]"},
      {"ttl", "0"},
      {"lifecycle", "quarantined"},
      {"previous_version", ""},
      {"accessed_at", "2024-05-02T08:30:00.123456+00:00"},
      {"expires_at", ""},
  };
  for (const auto& [name, text] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(by_name.at(name), text);
  }

  // Read back equal, but for the empty session id, which is stored as absent.
  MemoryRecord back = from_redis_hash(view(pairs));
  EXPECT_EQ(back.session_id, std::nullopt);
  back.session_id = "";
  EXPECT_EQ(back, r);

  const auto bare = pairs_of(to_redis_hash(required_only()));
  const std::map<std::string, std::string> bare_names(bare.begin(), bare.end());
  EXPECT_EQ(bare_names.at("embedding"), "null");
  EXPECT_EQ(bare_names.at("ttl"), "");
  EXPECT_EQ(bare_names.at("metadata"), "{}");
  EXPECT_EQ(from_redis_hash(view(bare)), required_only());
}

TEST(RedisHashFormat, ReadsMissingFieldsAsDefaults) {
  const MemoryRecord r = read(required_hash());
  EXPECT_EQ(r, (MemoryRecord{.id = "m1",
                             .content = "c",
                             .memory_type = MemoryType::FACT,
                             .tenant = "t",
                             .version = 1,
                             .metadata = Value::object(),
                             .created_at = Timestamp::naive(2024, 5, 1, 12),
                             .updated_at = Timestamp::naive(2024, 5, 1, 12)}));

  struct Case {
    const char* field;
    const char* text;
    std::function<bool(const MemoryRecord&)> holds;
  };
  const std::vector<Case> cases = {
      {"is_confirmed", "true", [](const auto& m) { return !m.is_confirmed; }},
      {"is_confirmed", "1", [](const auto& m) { return !m.is_confirmed; }},
      {"is_confirmed", "True", [](const auto& m) { return m.is_confirmed; }},
      {"needs_review", "", [](const auto& m) { return !m.needs_review; }},
      {"ttl", "", [](const auto& m) { return !m.ttl; }},
      {"ttl", "0", [](const auto& m) { return m.ttl == 0; }},
      {"ttl", "3600", [](const auto& m) { return m.ttl == 3600; }},
      {"embedding", "[]", [](const auto& m) { return m.embedding && m.embedding->empty(); }},
      {"embedding", "null", [](const auto& m) { return !m.embedding; }},
      {"embedding", "[1, 2.5]",
       [](const auto& m) {
         return m.embedding == std::vector<double>{1.0, 2.5};
       }},
      {"session_id", "", [](const auto& m) { return !m.session_id; }},
      {"category", "", [](const auto& m) { return m.category.empty(); }},
      {"someone_elses_field", "x", [](const auto&) { return true; }},
      {"created_at", "2024-05-01T12:00:00.000001+00:00",
       [](const auto& m) { return m.created_at == Timestamp::utc(2024, 5, 1, 12, 0, 0, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.text);
    auto hash = required_hash();
    hash[c.field] = c.text;
    EXPECT_TRUE(c.holds(read(hash)));
  }
}

TEST(RedisHashFormat, RefusesWhatDoesNotRead) {
  for (const char* field :
       {"id", "content", "memory_type", "tenant", "version", "created_at", "updated_at"}) {
    SCOPED_TRACE(field);
    auto hash = required_hash();
    hash.erase(field);
    try {
      read(hash);
      ADD_FAILURE() << "read without " << field;
    } catch (const KeyError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + field + "'");
    }
  }
  const std::vector<std::pair<const char*, const char*>> malformed = {
      {"version", "1.0"},
      {"version", ""},
      {"ttl", "1.5"},
      {"memory_type", "FACT"},
      {"lifecycle", ""},
      {"source_reliability", "high"},
      {"created_at", "yesterday"},
      {"accessed_at", "soon"},
      {"metadata", "{"},
      {"tags", "{}"},
      {"tags", "[1]"},
      {"embedding", "[\"x\"]"},
      {"quality_score", ""},
  };
  for (const auto& [field, text] : malformed) {
    SCOPED_TRACE(std::string(field) + "=" + text);
    auto hash = required_hash();
    hash[field] = text;
    EXPECT_THROW(read(hash), ValueError);
  }
}

}  // namespace
}  // namespace korvel::memory::backend::internal
