// Profiles, plans, contracts, navigation windows and scoring candidates.
#include <gtest/gtest.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/memory/candidate.hpp"
#include "korvel/memory/contracts.hpp"
#include "korvel/memory/navigation.hpp"
#include "korvel/memory/plan.hpp"
#include "korvel/memory/profiles.hpp"

namespace korvel::memory {
namespace {

TEST(TypeProfiles, TableAndFallback) {
  EXPECT_EQ(profile_for(std::nullopt), DEFAULT_PROFILE);
  EXPECT_EQ(&profile_for(std::nullopt), &DEFAULT_PROFILE);  // the shared constant itself
  EXPECT_EQ(DEFAULT_PROFILE, (TypeProfile{std::nullopt, 0.3, 90.0, 1.0, false}));
  EXPECT_EQ(profile_for(MemoryType::WORKING), (TypeProfile{3600, 0.2, 1.0, 1.0, true}));
  EXPECT_EQ(profile_for(MemoryType::CONTEXT).default_ttl, 86400);
  EXPECT_EQ(profile_for(MemoryType::PREFERENCE).retrieval_boost, 1.3);
  EXPECT_EQ(profile_for(MemoryType::SYSTEM), (TypeProfile{std::nullopt, 0.8, 3650.0, 1.0, false}));
  EXPECT_EQ(profile_for(MemoryType::REFLECTION), profile_for(MemoryType::SUMMARY));
  int with_ttl = 0, promotable = 0;
  for (MemoryType type : members<MemoryType>()) {
    with_ttl += profile_for(type).default_ttl.has_value();
    promotable += profile_for(type).promotable;
  }
  EXPECT_EQ(with_ttl, 2);
  EXPECT_EQ(promotable, 2);
  static_assert(profile_for(MemoryType::INTERACTION).promotable);  // a compile-time constant
}

TEST(MemoryPlan, DefaultsAndEffectiveK) {
  MemoryPlan plan{.strategy = StrategyType::HYBRID, .query = "tea"};
  EXPECT_EQ(plan.intent, IntentType::SEARCH);
  EXPECT_EQ(plan.temporal, TemporalConstraint{});
  ASSERT_EQ(plan.types.size(), 12u);
  EXPECT_EQ(plan.types.front(), MemoryType::FACT);
  EXPECT_EQ(plan.types.back(), MemoryType::SYSTEM);
  EXPECT_EQ(plan.top_k, 10);
  EXPECT_TRUE(plan.rerank);
  EXPECT_EQ(plan.budget, 2000);
  EXPECT_EQ(plan.graph_depth, 1);
  EXPECT_EQ(plan.effective_k(), 10);
  EXPECT_EQ(plan, (MemoryPlan{.strategy = StrategyType::HYBRID, .query = "tea"}));

  struct Case {
    std::optional<std::int64_t> top_k, fetch_k, expected;
  };
  for (const Case& c : {Case{10, 40, 40}, Case{10, 5, 5}, Case{10, 0, 0},
                        Case{std::nullopt, std::nullopt, std::nullopt}, Case{std::nullopt, 3, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.top_k.value_or(-1) << "/" << c.fetch_k.value_or(-1));
    plan.top_k = c.top_k;
    plan.fetch_k = c.fetch_k;
    EXPECT_EQ(plan.effective_k(), c.expected);
  }
  EXPECT_EQ(parse<IntentType>("track"), IntentType::TRACK);
  EXPECT_THROW(parse<IntentType>("TRACK"), ValueError);
  EXPECT_EQ(to_value(plan.temporal), (Value{{"after", nullptr},
                                            {"before", nullptr},
                                            {"within_days", nullptr},
                                            {"exact_date", nullptr}}));
}

TEST(MemorySearchQuery, RefusesSortOrdersNothingImplements) {
  const MemorySearchQuery fresh = MemorySearchQuery::make({});
  EXPECT_EQ(fresh.limit, 10);
  EXPECT_FALSE(fresh.verified_only);
  // Other fields are carried unchecked.
  EXPECT_NO_THROW(MemorySearchQuery::make({.min_score = 7.0, .limit = -1}));

  struct Case {
    std::string sort_by, sort_order, refused;
  };
  for (const Case& c : {Case{"relevance", "asc", "sort_order='asc'"},
                        Case{"Relevance", "desc", "sort_by='Relevance'"},
                        Case{"created_at", "asc", "sort_by='created_at'"},  // first field only
                        Case{"relevance", "", "sort_order=''"}}) {
    SCOPED_TRACE(c.sort_by + "/" + c.sort_order);
    try {
      MemorySearchQuery::make({.sort_by = c.sort_by, .sort_order = c.sort_order});
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.refused + " is declared on MemorySearchQuery", 0), 0u)
          << e.what();
    }
  }
  try {
    MemorySearchQuery::make({.sort_order = "asc"});
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "sort_order='asc' is declared on MemorySearchQuery but no ordering is "
                 "implemented: results come back in 'desc' order and nothing reads this field. "
                 "It is refused rather than ignored because silently returning a different order "
                 "than the one asked for is a wrong answer. Only sort_order='desc' is accepted. "
                 "To bound results by time use created_after/created_before \u2014 that filters, "
                 "it does not sort.");
  }
}

TEST(MemoryContracts, RecordDefaultsAndForms) {
  const MemoryCapabilities capabilities;
  const Value flags = to_value(capabilities);
  EXPECT_EQ(flags.size(), 16u);
  int supported = 0;
  for (const auto& [name, flag] : flags.items()) supported += flag.get<bool>();
  EXPECT_EQ(supported, 3);
  EXPECT_TRUE(capabilities.supports_store && capabilities.supports_retrieve &&
              capabilities.supports_delete);

  const MemoryScope scope{.tenant_id = "acme"};
  EXPECT_FALSE(scope.user_id || scope.max_memories || scope.max_storage_bytes);
  EXPECT_TRUE(scope.permissions.empty());

  EXPECT_EQ(to_value(MemoryItem{}).size(), 33u);
  EXPECT_EQ(to_string(MemoryRelationship::DERIVED_FROM), "derived_from");
  EXPECT_EQ(to_string(StorageTier::FROZEN), "frozen");

  const PaginatedResult<std::string> page{.items = {"a"}, .cursor = "c2", .has_more = true};
  EXPECT_EQ(to_value(page),
            (Value{{"items", {"a"}}, {"cursor", "c2"}, {"has_more", true}, {"total", nullptr}}));

  const NavigatedFact fact{.key = "m1", .value = "v", .position = 1};
  EXPECT_EQ(fact.source_type, "");
  EXPECT_FALSE(fact.session_id);
  NavigatedFact moved = fact;
  moved.position = 2;
  EXPECT_NE(moved, fact);
  EXPECT_EQ(NavigationWindow{}, (NavigationWindow{.facts = {}, .has_older = false}));
}

TEST(ScoringCandidate, ReadsLikeARecordAndHydratesOnEveryCall) {
  int built = 0;
  ScoringCandidate candidate{.id = "abc",
                             .content = "likes tea",
                             .type = MemoryType::PREFERENCE,
                             .importance_score = 0.7,
                             .hydrate = [&built] {
                               ++built;
                               return MemoryRecord{.id = "abc", .content = "likes tea"};
                             }};
  EXPECT_EQ(candidate.memory_type(), MemoryType::PREFERENCE);
  candidate.type = MemoryType::FACT;
  EXPECT_EQ(candidate.memory_type(), MemoryType::FACT);
  EXPECT_EQ(candidate.repr(), "ScoringCandidate(id='abc')");
  EXPECT_EQ(candidate.hydrate().id, "abc");
  EXPECT_EQ(candidate.hydrate().content, "likes tea");
  EXPECT_EQ(built, 2);
}

}  // namespace
}  // namespace korvel::memory
