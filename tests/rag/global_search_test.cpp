#include "korvel/rag/global_search.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "model_warnings.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::rag {
namespace {

using runtime::knowledge::community::Community;
using runtime::knowledge::community::CommunityReport;
using runtime::knowledge::community::InMemoryCommunityStore;
using test_support::ScriptedProvider;

constexpr const char* LOGGER = "korvel.rag.global_search";

struct Fixture {
  std::shared_ptr<InMemoryCommunityStore> store = std::make_shared<InMemoryCommunityStore>();
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();

  // Community `id` on `level`, with a report of that title and summary unless both are absent.
  void add(const std::string& id, std::int64_t level, std::optional<std::string> title,
           std::string summary = "", std::optional<std::string> tenant = std::nullopt) {
    async::run(store->upsert_community(Community{.id = id, .level = level}, tenant));
    if (title) {
      async::run(store->upsert_report(
          CommunityReport{
              .community_id = id, .level = level, .title = *title, .summary = std::move(summary)},
          tenant));
    }
  }

  GlobalSearchResult search(GlobalSearchOptions options = {}, GlobalSearchRequest request = {}) {
    GlobalSearchEngine engine(provider, store, options);
    return async::run(engine.search("main themes?", std::move(request)));
  }
};

std::string map_prompt(const std::string& report) {
  return "You are answering a query using ONLY the community report below. Give a short partial "
         "answer from this report and rate its helpfulness to the query (SCORE 0-100). Return "
         "ONLY JSON: {\"answer\":\"...\",\"score\":<0-100>}.\n\nQuery: main themes?\n\n"
         "Community report:\n" +
         report;
}

std::string reduce_prompt(const std::string& partials) {
  return "Synthesize a single comprehensive answer to the query from these ranked partial "
         "answers (each prefixed by its score). Use only their content.\n\nQuery: main "
         "themes?\n\nPartial answers:\n" +
         partials;
}

std::string reply(const std::string& answer, const std::string& score) {
  return R"({"answer": ")" + answer + R"(", "score": )" + score + "}";
}

TEST(GlobalSearchEngine, SearchesTheHighestLevelPresentWhenTheRequestedOneIsEmpty) {
  struct Case {
    std::vector<std::int64_t> levels;
    std::int64_t requested;
    std::int64_t searched;
  };
  const std::vector<Case> cases = {
      {{0, 1}, 2, 1},
      {{1, 3}, 0, 3},
      {{0, 2}, 2, 2},
      {{}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    Fixture f;
    for (std::int64_t level : c.levels) {
      f.add("c" + std::to_string(level), level, "level " + std::to_string(level), "s");
    }
    f.provider->replies = {reply("from " + std::to_string(c.searched), "50"), "merged"};
    const GlobalSearchResult found = f.search({}, {.level = c.requested});
    EXPECT_EQ(found.level, c.searched);
    if (c.levels.empty()) {
      EXPECT_EQ(found, (GlobalSearchResult{.answer = std::string(NO_COMMUNITY_INFO), .level = 2}));
      EXPECT_TRUE(f.provider->prompts.empty());
      continue;
    }
    EXPECT_EQ(found.answer, "merged");
    ASSERT_EQ(f.provider->prompts.size(), 2u);
    EXPECT_EQ(f.provider->prompts[0], map_prompt("level " + std::to_string(c.searched) + "\ns"));
    EXPECT_EQ(f.provider->options[0], Value::object());
  }
}

TEST(GlobalSearchEngine, MapsTheFirstCommunitiesOfTheLevelThatHaveAUsableReport) {
  Fixture f;
  // 30 communities in id order; among the first 20, five have no report and two a blank one.
  for (int i = 0; i < 30; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "c%02d", i);
    if (i == 1 || i == 4 || i == 7 || i == 10 || i == 13) {
      f.add(id, 2, std::nullopt);
    } else if (i == 2 || i == 5) {
      f.add(id, 2, "");
    } else {
      f.add(id, 2, i == 0 ? "Only a title" : std::string("T") + id, i == 0 ? "" : "summary");
    }
  }
  f.add("other-level", 1, "Elsewhere", "never mapped");
  f.provider->replies.assign(13, reply("a", "10"));
  f.provider->replies.push_back("merged");
  const GlobalSearchResult found = f.search({.top_n = 2});
  EXPECT_EQ(found.communities_considered, 13);
  ASSERT_EQ(f.provider->prompts.size(), 14u);
  EXPECT_EQ(f.provider->prompts[0], map_prompt("Only a title\n"));
  EXPECT_EQ(f.provider->prompts[1], map_prompt("Tc03\nsummary"));
  EXPECT_EQ(f.provider->prompts[12], map_prompt("Tc19\nsummary"));
  EXPECT_EQ(
      found.supporting,
      (std::vector<Value>{{{"community_id", "c00"}, {"title", "Only a title"}, {"score", 10.0}},
                          {{"community_id", "c03"}, {"title", "Tc03"}, {"score", 10.0}}}));

  Fixture none;
  none.add("c1", 2, "T", "s");
  EXPECT_EQ(none.search({.max_map = 0}),
            (GlobalSearchResult{.answer = std::string(NO_COMMUNITY_INFO), .level = 2}));
  EXPECT_TRUE(none.provider->prompts.empty());
  none.provider->replies = {reply("a", "90")};
  EXPECT_EQ(none.search({.top_n = 0}), (GlobalSearchResult{.answer = std::string(NO_COMMUNITY_INFO),
                                                           .communities_considered = 1,
                                                           .level = 2}));
  EXPECT_EQ(none.provider->prompts.size(), 1u);
}

TEST(GlobalSearchEngine, ReadsEachMapReplyAsOneCappedJsonObject) {
  struct Case {
    std::optional<std::string> reply;  // none: the call fails
    std::optional<double> score;       // none: the report contributes nothing
  };
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const std::vector<Case> cases = {
      {reply("plain", "72"), 72.0},
      {reply("percent", R"("72%")"), 72.0},
      {reply("out of", R"("85/100")"), 85.0},
      {reply("labelled", R"(" Score: 85")"), 85.0},
      {reply("text", R"(" 64.5 ")"), 64.5},
      {reply("above", "250"), 100.0},
      {reply("below", "-5"), std::nullopt},
      {reply("negative text", R"("about -20")"), std::nullopt},
      {reply("true", "true"), 1.0},
      {reply("false", "false"), std::nullopt},
      {reply("nan", "NaN"), 100.0},
      {reply("list", "[7, 9]"), 7.0},
      {reply("null", "null"), std::nullopt},
      {reply("small", "0.4"), 0.4},
      {reply("half", "87.5"), 87.5},
      {R"({"score": 90})", std::nullopt},
      {reply("", "90"), std::nullopt},
      {"```json\n" + reply("fenced", "90") + "\n```", std::nullopt},
      {"[" + reply("array", "90") + "]", std::nullopt},
      {"not json at all", std::nullopt},
      {R"({"answer": "deep", "score": 90, "x": )" + deep + "}", std::nullopt},
      {R"({"answer": "huge", "score": 90, "x": ")" + std::string(2048, 'x') + R"("})",
       std::nullopt},
      {std::nullopt, std::nullopt},
  };
  Fixture f;
  std::vector<std::pair<double, std::string>> kept;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "c%02zu", i);
    f.add(id, 2, std::string("T") + id, "s");
    f.provider->replies.push_back(cases[i].reply);
    if (cases[i].score) kept.emplace_back(*cases[i].score, id);
  }
  f.provider->replies.push_back("merged");
  const GlobalSearchResult found =
      f.search({.top_n = 100, .max_map = 100, .max_reply_bytes = 1024});
  EXPECT_EQ(found.communities_considered, static_cast<std::int64_t>(cases.size()));
  EXPECT_EQ(found.answer, "merged");

  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Value> expected;
  for (const auto& [score, id] : kept) {
    expected.push_back({{"community_id", id}, {"title", "T" + id}, {"score", score}});
  }
  EXPECT_EQ(found.supporting, expected);
  ASSERT_EQ(f.provider->prompts.size(), cases.size() + 1);
  EXPECT_EQ(f.provider->prompts.back(),
            reduce_prompt("[100] above\n[100] nan\n[88] half\n[85] out of\n[85] labelled\n"
                          "[72] plain\n[72] percent\n[64] text\n[7] list\n[1] true\n[0] small"));
}

TEST(GlobalSearchEngine, AFailedOrBlankMergeAnswersTheBestPartial) {
  struct Case {
    std::optional<std::string> merge;  // none: the call fails
    std::string answer;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"  merged answer \n", "  merged answer \n", 0},
      {" \n\t", "second, best", 0},
      {std::nullopt, "second, best", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Fixture f;
    f.add("a", 2, "First", "s");
    f.add("b", 2, "Second", "s");
    f.add("c", 2, "Third", "s");
    f.provider->replies = {reply("first", "40"), reply("second, best", "86.5"),
                           reply("third", "40"), c.merge};
    logging::LogCapture capture;
    const GlobalSearchResult found = f.search();
    EXPECT_EQ(found.answer, c.answer);
    EXPECT_EQ(found.supporting,
              (std::vector<Value>{{{"community_id", "b"}, {"title", "Second"}, {"score", 86.5}},
                                  {{"community_id", "a"}, {"title", "First"}, {"score", 40.0}},
                                  {{"community_id", "c"}, {"title", "Third"}, {"score", 40.0}}}));
    EXPECT_EQ(f.provider->prompts.back(),
              reduce_prompt("[86] second, best\n[40] first\n[40] third"));
    test::expect_model_warnings(capture, LOGGER, c.warnings,
                                "global reduce failed; using best partial");
  }
}

TEST(GlobalSearchEngine, ATenantSearchesOnlyItsOwnCommunities) {
  Fixture f;
  f.add("c1", 2, "Acme report", "acme things", "acme");
  f.add("c1", 2, "Globex report", "globex things", "globex");
  f.provider->replies = {reply("acme", "50"), "acme answer"};
  const GlobalSearchResult acme = f.search({}, {.tenant = "acme"});
  EXPECT_EQ(acme.answer, "acme answer");
  EXPECT_EQ(
      acme.supporting,
      (std::vector<Value>{{{"community_id", "c1"}, {"title", "Acme report"}, {"score", 50.0}}}));
  EXPECT_EQ(f.provider->prompts[0], map_prompt("Acme report\nacme things"));

  f.provider->prompts.clear();
  f.provider->options.clear();
  f.provider->replies = {};
  EXPECT_EQ(f.search(), (GlobalSearchResult{.answer = std::string(NO_COMMUNITY_INFO), .level = 2}));
  EXPECT_TRUE(f.provider->prompts.empty());
}

TEST(GlobalSearchEngine, RefusesMissingCollaboratorsAndNegativeCaps) {
  Fixture f;
  EXPECT_THROW(GlobalSearchEngine(nullptr, f.store), TypeError);
  EXPECT_THROW(GlobalSearchEngine(f.provider, nullptr), TypeError);
  EXPECT_THROW(GlobalSearchEngine(f.provider, f.store, {.top_n = -1}), ValueError);
  EXPECT_THROW(GlobalSearchEngine(f.provider, f.store, {.max_map = -1}), ValueError);
}

}  // namespace
}  // namespace korvel::rag
