#include "korvel/memory/record.hpp"

#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/memory/retrieval.hpp"

namespace korvel::memory {
namespace {

MemoryRecord sample() {
  return MemoryRecord{.id = "m1",
                      .content = "likes tea",
                      .memory_type = MemoryType::PREFERENCE,
                      .tenant = "acme",
                      .version = 2,
                      .metadata = {{"k", 1}},
                      .created_at = Timestamp::naive(2024, 5, 1, 12, 0, 0),
                      .updated_at = Timestamp::utc(2024, 5, 1, 12, 0, 0, 250)};
}

TEST(MemoryTypes, MembersAndTextsAreExact) {
  EXPECT_EQ(members<MemoryType>().size(), 12u);
  EXPECT_EQ(members<MemoryType>().front(), MemoryType::FACT);
  EXPECT_EQ(members<MemoryType>().back(), MemoryType::SYSTEM);
  EXPECT_EQ(members<LifecycleState>().size(), 6u);
  EXPECT_EQ(parse<MemoryType>("episode"), MemoryType::EPISODE);
  EXPECT_EQ(parse<LifecycleState>("quarantined"), LifecycleState::QUARANTINED);
  EXPECT_EQ(parse<StrategyType>("rrf"), StrategyType::RRF);
  for (const char* text : {"EPISODE", "Episode", " episode", ""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse<MemoryType>(text), ValueError);
  }
  EXPECT_THROW(parse<StrategyType>("RRF"), ValueError);
}

TEST(MemoryRecord, ExpiresStrictlyAfterItsTtl) {
  MemoryRecord record = sample();
  const Timestamp created = record.created_at;
  EXPECT_FALSE(record.is_expired(created.plus_ms(1e9)));  // no ttl: never
  record.expires_at = created;
  record.lifecycle = LifecycleState::EXPIRED;
  EXPECT_FALSE(record.is_expired(created.plus_ms(1e9)));
  record.ttl = 60;
  EXPECT_FALSE(record.is_expired(created.plus_ms(60000)));
  EXPECT_TRUE(record.is_expired(created.plus_ms(60000.001)));
  EXPECT_FALSE(record.is_expired(created.minus_ms(5000)));  // created in the future
  record.ttl = 0;
  EXPECT_TRUE(record.is_expired(created.plus_ms(0.001)));
  EXPECT_TRUE(record.is_expired());  // against the clock, naive like created_at
}

TEST(MemoryRecord, MapFormHasEveryFieldAndReadsBackEqual) {
  MemoryRecord record = sample();
  const Value fresh = record.to_dict();
  ASSERT_EQ(fresh.size(), 35u);
  EXPECT_EQ(fresh.begin().key(), "id");
  EXPECT_EQ(fresh["memory_type"], "preference");
  EXPECT_EQ(fresh["lifecycle"], "created");
  EXPECT_EQ(fresh["created_at"], "2024-05-01T12:00:00");
  EXPECT_EQ(fresh["updated_at"], "2024-05-01T12:00:00.000250+00:00");
  for (const char* key : {"session_id", "embedding", "ttl", "previous_version", "accessed_at",
                          "expires_at", "archived_at", "deleted_at"}) {
    EXPECT_EQ(fresh[key], nullptr) << key;
  }
  EXPECT_EQ(MemoryRecord::from_dict(fresh), record);

  record.tags = {"drinks"};
  record.embedding = std::vector<double>{0.5, -1.0};
  record.ttl = 30;
  record.session_id = "s1";
  record.lifecycle = LifecycleState::ARCHIVED;
  record.archived_at = Timestamp::utc(2024, 6, 1);
  record.accessed_at = Timestamp::naive(2024, 6, 2, 1, 2, 3, 4);
  EXPECT_EQ(MemoryRecord::from_dict(record.to_dict()), record);
}

TEST(MemoryRecord, MapFormOfDeepMetadataNeedsNoDeepStack) {
  constexpr int kLevels = 100'000;
  MemoryRecord record = sample();
  for (int i = 0; i < kLevels; ++i) {
    Value outer = Value::object();
    outer["k"] = std::move(record.metadata);
    record.metadata = std::move(outer);
  }
  const MemoryRecord back = MemoryRecord::from_dict(record.to_dict());
  const Value* level = &back.metadata;
  int depth = 0;
  while (level->is_object() && level->contains("k")) {
    level = &level->front();
    ++depth;
  }
  EXPECT_EQ(depth, kLevels + 1);  // the sample's own {"k": 1} at the bottom
  EXPECT_EQ(*level, 1);
}

TEST(MemoryRecord, FromDictFillsFallbacksAndRefusesBadValues) {
  const Value minimal = {{"id", "m"},
                         {"content", "c"},
                         {"memory_type", "fact"},
                         {"created_at", "2024-05-01T00:00:00"},
                         {"updated_at", "2024-05-01T00:00:00"},
                         {"accessed_at", ""},
                         {"score", 0.9}};
  const MemoryRecord record = MemoryRecord::from_dict(minimal);
  EXPECT_EQ(record.tenant, "default");
  EXPECT_EQ(record.version, 1);
  EXPECT_EQ(record.metadata, Value::object());
  EXPECT_EQ(record.source_reliability, 0.5);
  EXPECT_FALSE(record.accessed_at.has_value());

  struct Case {
    const char* name;
    Value change;  // merged over `minimal`; a null value removes the key
    const char* error;
  };
  const Case cases[] = {
      {"missing id", {{"id", nullptr}}, "KeyError"},
      {"missing content and created_at",
       {{"content", nullptr}, {"created_at", nullptr}},
       "KeyError"},
      {"member name instead of text", {{"memory_type", "FACT"}}, "ValueError"},
      {"null memory type", {{"memory_type", "remove-and-set-null"}}, "ValueError"},
      {"unknown lifecycle", {{"lifecycle", "gone"}}, "ValueError"},
      {"timestamp not ISO-8601", {{"created_at", "yesterday"}}, "ValueError"},
      {"timestamp not text", {{"updated_at", 5}}, "TypeError"},
      {"optional timestamp not text", {{"deleted_at", 7}}, "TypeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value data = minimal;
    for (const auto& item : c.change.items()) {
      if (item.value().is_null()) {
        data.erase(item.key());
      } else if (item.value() == "remove-and-set-null") {
        data[item.key()] = nullptr;
      } else {
        data[item.key()] = item.value();
      }
    }
    try {
      MemoryRecord::from_dict(data);
      ADD_FAILURE() << "no error";
    } catch (const host::Exception& e) {
      EXPECT_EQ(e.class_name(), c.error) << e.what();
    }
  }
  try {
    Value data = minimal;
    data.erase("content");
    data.erase("created_at");
    MemoryRecord::from_dict(data);
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'content'");
  }
}

TEST(RetrievalResult, CarriesAZeroedBreakdownOfItsOwn) {
  RetrievalResult one{
      .entry = share_record(sample()), .score = 0.7, .strategy = StrategyType::HYBRID};
  const RetrievalResult two{
      .entry = share_record(sample()), .score = 0.7, .strategy = StrategyType::HYBRID};
  EXPECT_EQ(one.breakdown, ScoreBreakdown{});
  EXPECT_TRUE(one.breakdown.weights.empty());
  one.breakdown.weights["keyword"] = 0.3;
  one.metadata["stage"] = "rerank";
  EXPECT_TRUE(two.breakdown.weights.empty());
  EXPECT_EQ(two.metadata, Value::object());
  EXPECT_NE(one.score, one.breakdown.total);
}

TEST(RetrievalResult, SharesItsRecordAndChangesACopy) {
  const SharedRecord record = share_record(sample());
  RetrievalResult changed{.entry = record, .score = 0.5};
  const RetrievalResult kept = changed;
  EXPECT_EQ(kept.entry, record);  // copies share the record
  changed.edit_entry().content = "likes coffee";
  EXPECT_EQ(record->content, "likes tea");
  EXPECT_EQ(kept.entry->content, "likes tea");
  EXPECT_EQ(changed.entry->content, "likes coffee");
  EXPECT_NE(changed, kept);

  // Equal records compare equal however they are held, and a result reads back as it was.
  const RetrievalResult again{.entry = share_record(sample()), .score = 0.5};
  EXPECT_EQ(again, kept);
  EXPECT_EQ(from_value<RetrievalResult>(to_value(kept)), kept);
  EXPECT_EQ(to_value(kept)["entry"], to_value(sample()));
  EXPECT_EQ(record_repr(kept).find("RetrievalResult(entry=MemoryRecord(id='m1'"), 0u);
  EXPECT_EQ(RetrievalResult{}.entry->id, "");  // a default result holds an empty record
}

TEST(ScoreBreakdown, WeightsKeepKeyOrderThroughValuesAndText) {
  const ScoreBreakdown breakdown{.keyword = 0.5,
                                 .weights = {{"semantic", 0.25}, {"keyword", 0.75}}};
  EXPECT_EQ(record_repr(breakdown),
            "ScoreBreakdown(entity=0.0, concept=0.0, keyword=0.5, recency=0.0, embedding=0.0, "
            "llm=0.0, total=0.0, weights={'keyword': 0.75, 'semantic': 0.25})");
  const Value value = to_value(breakdown);
  EXPECT_EQ(value["weights"].dump(), R"({"keyword":0.75,"semantic":0.25})");
  EXPECT_EQ(from_value<ScoreBreakdown>(value), breakdown);

  Value bad = value;
  bad["weights"] = "keyword";
  EXPECT_THROW(from_value<ScoreBreakdown>(bad), TypeError);
}

}  // namespace
}  // namespace korvel::memory
