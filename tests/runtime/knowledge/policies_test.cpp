#include <gtest/gtest.h>

#include <memory>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/policies/policies.hpp"

namespace korvel::runtime::knowledge::policies {
namespace {

using contracts::KnowledgeChunk;
using contracts::RetrievalCandidate;

TEST(RetrievalPolicies, PresetsDifferOnlyWhereNamed) {
  struct Case {
    const RetrievalPolicy& policy;
    std::string strategy;
    bool multi;
    std::string fusion;
    bool rerank;
    std::string reranker;
    std::int64_t budget;
    double timeout_ms;
  };
  for (const Case& c : std::vector<Case>{
           {RETRIEVAL_POLICY_DEFAULT, "hybrid", false, "rrf", true, "rrf", 4000, 30000.0},
           {RETRIEVAL_POLICY_FAST, "keyword", false, "rrf", false, "rrf", 2000, 5000.0},
           {RETRIEVAL_POLICY_THOROUGH, "hybrid", true, "weighted", true, "cross_encoder", 8000,
            60000.0}}) {
    SCOPED_TRACE(c.strategy + c.fusion + c.reranker);
    EXPECT_EQ(c.policy.default_strategy, c.strategy);
    EXPECT_EQ(c.policy.enable_multi_strategy, c.multi);
    EXPECT_EQ(c.policy.fusion.strategy, c.fusion);
    EXPECT_EQ(c.policy.rerank.enabled, c.rerank);
    EXPECT_EQ(c.policy.rerank.strategy, c.reranker);
    EXPECT_EQ(c.policy.budget, c.budget);
    EXPECT_EQ(c.policy.timeout_ms, c.timeout_ms);
    EXPECT_EQ(c.policy.fallback_strategies, (std::vector<std::string>{"semantic", "keyword"}));
    EXPECT_EQ(c.policy.rerank.top_k, 10);
    EXPECT_EQ(c.policy.fusion.rrf_k, 60);
    EXPECT_EQ(c.policy.max_chunks_per_source, 5);
    EXPECT_EQ(c.policy.cache_ttl, 300.0);
  }
  EXPECT_EQ(RetrievalPolicy{}, RETRIEVAL_POLICY_DEFAULT);
  RetrievalPolicy no_rerank{.rerank = {.enabled = false}};
  EXPECT_EQ(no_rerank.rerank.strategy, "rrf");
  static_assert(!std::is_copy_assignable_v<RetrievalPolicy>, "policies are immutable values");

  EXPECT_EQ(CITATION_POLICY_INLINE.max_citations, 5);
  EXPECT_EQ(CITATION_POLICY_FOOTNOTE.format, "footnote");
  EXPECT_TRUE(CITATION_POLICY_ACADEMIC.include_accessed_date);
  EXPECT_EQ(CitationPolicy{}, (CitationPolicy{.format = "inline"}));
}

TEST(DefaultCitationFormatter, Forms) {
  struct Case {
    std::string name;
    CitationAttributes citation;
    CitationPolicy policy;
    std::string expected;
  };
  const CitationAttributes guide{
      .source_title = "User Guide", .source_id = "d1", .page = 12, .section = "Setup"};
  const std::vector<Case> cases = {
      {"inline", guide, {}, "(User Guide, p.12)"},
      {"footnote", guide, {.format = "footnote"}, "User Guide, Setup, p.12"},
      {"footnote without metadata",
       guide,
       {.format = "footnote", .include_metadata = false},
       "User Guide"},
      {"inline without metadata", guide, {.include_metadata = false}, "(User Guide)"},
      {"apa renders inline", guide, {.format = "apa"}, "(User Guide, p.12)"},
      {"case counts", guide, {.format = "Footnote"}, "(User Guide, p.12)"},
      {"page 0 is no page", {.source_title = "T", .page = 0}, {}, "(T)"},
      {"section without page",
       {.source_title = "T", .section = "S"},
       {.format = "footnote"},
       "T, S"},
      {"id when no title", {.source_title = "", .source_id = "d9"}, {}, "(d9)"},
      {"empty label", {.source_title = "", .source_id = ""}, {}, "()"},
      {"empty label, footnote page",
       {.source_title = "", .source_id = "", .page = 3},
       {.format = "footnote"},
       ", p.3"},
      {"unknown", {}, {}, "(Unknown)"},
      {"academic",
       {.source_title = "T", .metadata = Value{{"author", "Ng"}, {"year", 2021}}},
       {.format = "academic"},
       "(Ng, 2021)"},
      {"academic empty author",
       {.source_title = "T", .metadata = Value{{"author", ""}}},
       {.format = "academic"},
       "(, n.d.)"},
      {"academic year only",
       {.source_title = "T", .metadata = Value{{"year", "1999"}}},
       {.format = "academic"},
       "(T, 1999)"},
      {"academic no metadata", {.source_id = "d1"}, {.format = "academic"}, "(Unknown, n.d.)"},
  };
  DefaultCitationFormatter formatter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatter.format(c.citation, c.policy), c.expected);
  }
  contracts::Citation record{
      .source_id = "d1", .source_title = "Guide", .page = 4, .format = "footnote"};
  EXPECT_EQ(formatter.format(record, CITATION_POLICY_INLINE), "(Guide, p.4)");  // policy decides
  EXPECT_EQ(formatter.format(record, CITATION_POLICY_ACADEMIC), "(Guide, n.d.)");
}

RetrievalCandidate candidate(std::string source_id, double score, std::string provider = "",
                             Value metadata = Value::object()) {
  RetrievalCandidate c{
      .chunk = contracts::share_chunk({.source_id = source_id, .metadata = std::move(metadata)}),
      .score = score};
  c.source.id = source_id;
  c.source.provider = std::move(provider);
  return c;
}

std::vector<std::string> sources_of(const std::vector<RetrievalCandidate>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.chunk->source_id);
  return out;
}

TEST(SourceSelectionExecutor, FilterStepsOnCandidates) {
  struct Case {
    std::string name;
    SourceSelectionPolicy policy;
    std::vector<std::string> kept;
  };
  SourceSelectionPolicy disabled;
  disabled.source_rules.insert_or_assign("a", SourceRule{.source_id = "a", .enabled = false});
  disabled.allowed_sources = std::vector<std::string>{"a", "b"};
  // Items: a (0.9, provider files, type pdf, tags x y), b (0.3, metadata provider web, tags x),
  // c (0.29), d (0.8, no provider, no tags).
  const std::vector<Case> cases = {
      {"defaults keep score >= 0.3", {}, {"a", "b", "d"}},
      {"disabled rule wins over allowed", disabled, {"b"}},
      {"allowed sources", {.allowed_sources = std::vector<std::string>{"b", "d"}}, {"b", "d"}},
      {"empty list restricts nothing",
       {.allowed_sources = std::vector<std::string>{}},
       {"a", "b", "d"}},
      {"both allowed and blocked drops",
       {.allowed_sources = std::vector<std::string>{"a", "b"},
        .blocked_sources = std::vector<std::string>{"a"}},
       {"b"}},
      {"min score", {.min_score = 0.85}, {"a"}},
      {"providers: own, metadata, unknown passes",
       {.allowed_providers = std::vector<std::string>{"web"}},
       {"b", "d"}},
      {"content types from chunk metadata",
       {.allowed_content_types = std::vector<std::string>{"pdf"}},
       {"a", "d"}},
      {"required tags all present", {.required_tags = std::vector<std::string>{"x", "y"}}, {"a"}},
      {"one required tag", {.required_tags = std::vector<std::string>{"x"}}, {"a", "b"}},
  };
  const std::vector<RetrievalCandidate> items = {
      candidate("a", 0.9, "files", Value{{"content_type", "pdf"}, {"tags", {"x", "y"}}}),
      candidate("b", 0.3, "",
                Value{{"provider", "web"}, {"content_type", "html"}, {"tags", {"x"}}}),
      candidate("c", 0.29),
      candidate("d", 0.8),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceSelectionExecutor executor(std::make_shared<SourceSelectionPolicy>(c.policy));
    EXPECT_EQ(sources_of(executor.filter_sources(items)), c.kept);
  }
}

TEST(SourceSelectionExecutor, WeightsAndPrioritiesSeeTheSharedPolicy) {
  auto policy = std::make_shared<SourceSelectionPolicy>();
  policy->source_rules.insert_or_assign("a", SourceRule{.source_id = "b", .weight = 2.0});
  SourceSelectionExecutor executor(policy);
  std::vector<KnowledgeChunk> chunks = {
      {.source_id = "a", .score = 0.4}, {.source_id = "b", .score = 0.4}, {.score = 0.5}};
  EXPECT_EQ(&executor.apply_weights(chunks), &chunks);
  EXPECT_DOUBLE_EQ(chunks[0].score, 0.8);  // the rule under key "a" applies to source a only
  EXPECT_DOUBLE_EQ(chunks[1].score, 0.4);
  executor.apply_weights(chunks);
  EXPECT_DOUBLE_EQ(chunks[0].score, 1.6);

  policy->source_rules.insert_or_assign("b", SourceRule{.priority = 2.0, .enabled = false});
  policy->source_rules.insert_or_assign("z", SourceRule{.priority = -1.0});
  chunks.push_back({.source_id = "z", .score = 9.0});
  chunks.push_back({.source_id = "q", .score = 0.5});
  std::vector<std::string> order;
  for (const auto& chunk : executor.sort_by_priority(chunks)) {
    order.push_back(chunk.source_id.empty() ? "-" : chunk.source_id);
  }
  // b first by its (disabled) rule's priority; equal scores keep input order; z last.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "-", "q", "z"}));
}

TEST(SourceSelectionExecutor, MapItemsAndTheirFaults) {
  SourceSelectionExecutor executor(std::make_shared<SourceSelectionPolicy>(
      SourceSelectionPolicy{.required_tags = std::vector<std::string>{"x"}}));
  std::vector<Value> items = {
      Value{{"source_id", "a"}, {"score", 0.5}, {"tags", {"x"}}, {"metadata", {{"tags", {"y"}}}}},
      Value{{"source_id", "b"}, {"score", 0.5}, {"metadata", {{"tags", "x"}}}},  // one text tag
      Value{{"source_id", "c"}, {"score", 0.5}, {"tags", {"y"}}, {"metadata", {{"tags", {"x"}}}}},
  };
  const auto kept = executor.filter_sources(items);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1]["source_id"], "b");

  EXPECT_THROW(executor.filter_sources(std::vector<Value>{Value{{"score", nullptr}}}), TypeError);
  EXPECT_THROW(
      executor.filter_sources(std::vector<Value>{Value{{"score", 1}, {"metadata", {{"tags", 5}}}}}),
      TypeError);
  EXPECT_THROW(executor.filter_sources(std::vector<Value>{Value{{"score", 1}, {"metadata", 5}}}),
               AttributeError);
  std::vector<Value> weighed = {Value{{"score", 0.5}}, Value::object()};
  EXPECT_THROW(executor.apply_weights(weighed), AttributeError);
  EXPECT_EQ(weighed[0]["score"], 0.5);  // weight 1.0 kept it; the item before the fault is done
  EXPECT_TRUE(executor.sort_by_priority(std::vector<Value>{}).empty());
  EXPECT_THROW(SourceSelectionExecutor(nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::policies
