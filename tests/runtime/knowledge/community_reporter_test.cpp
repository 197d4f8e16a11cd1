#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/knowledge/community/reporter.hpp"
#include "support/cancel_after.hpp"
#include "support/log_records.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::runtime::knowledge::community {
using host::operators::operator<<;
namespace {

using contracts::KnowledgeChunk;
using Texts = std::vector<std::string>;
using Tenant = std::optional<std::string>;

constexpr const char* LOGGER = "korvel.runtime.knowledge.community.reporter";
constexpr const char* FAILED = "community report failed; minimal report";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class CommunityReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    async::run([](InMemoryGraphStore& graph) -> async::Task<void> {
      for (const char* name : {"Ann", "Bob", "Cy", "Outsider"}) {
        co_await graph.upsert_entity(name, "PERSON", "acme");
      }
      co_await graph.upsert_relation("ann", "bob", "KNOWS", 1.0, "acme");
      co_await graph.upsert_relation("bob", "ann", "KNOWS", 1.0, "acme");
      co_await graph.upsert_relation("bob", "cy", "KNOWS", 1.0, "acme");
      co_await graph.upsert_relation("cy", "outsider", "KNOWS", 1.0, "acme");
      co_await graph.add_membership("ann", "k1", "acme");
      co_await graph.add_membership("cy", "k0", "acme");
      co_await graph.add_membership("bob", "k2", "acme");
    }(*graph));
    chunks["acme"] = {{"k1", {.id = "k1", .content = "Ann {met} Bob."}},
                      {"k2", {.id = "k2", .content = "Bob met Cy."}}};
    // The default namespace holds k0, which tenant acme lacks.
    chunks[""] = {{"k0", {.id = "k0", .content = "a default-namespace secret"}}};
  }

  CommunityReporter reporter(CommunityReporterOptions options = {}) {
    return CommunityReporter(
        provider, graph,
        [this](std::string id, Tenant tenant) -> async::Task<std::optional<KnowledgeChunk>> {
          lookups.emplace_back(id, tenant.value_or("(none)"));
          const auto& space = chunks[tenant.value_or("")];
          const auto found = space.find(id);
          if (found == space.end()) co_return std::nullopt;
          co_return found->second;
        },
        options);
  }

  std::shared_ptr<InMemoryGraphStore> graph = std::make_shared<InMemoryGraphStore>();
  std::shared_ptr<test_support::ScriptedProvider> provider =
      std::make_shared<test_support::ScriptedProvider>();
  std::map<std::string, std::map<std::string, KnowledgeChunk>> chunks;
  std::vector<std::pair<std::string, std::string>> lookups;
  InMemoryCommunityStore store;
};

TEST_F(CommunityReporterTest, ReportsLeavesThenParentsFromTheirChildren) {
  provider->replies = {
      std::string(R"( {"title": "  Friends ", "summary": " who met ", "rank": "7"} )"),
      std::string(R"({"summary": "nobody"})"),
      std::string(R"({"title": "Everyone", "summary": "all of them", "rank": 42})")};
  const std::vector<Community> communities = {
      {.id = "top", .level = 1, .child_ids = {"leaf", "empty", "never-reported"}},
      {.id = "leaf", .level = 0, .member_entity_ids = {"cy", "bob", "ann"}, .parent_id = "top"},
      {.id = "empty", .level = 0, .parent_id = "top"}};
  const logging::LogCapture capture;
  async::run(reporter().generate(communities, store, "acme"));

  ASSERT_EQ(provider->prompts.size(), 3u);
  EXPECT_EQ(provider->prompts[0],
            "Summarize this community of related entities into a short report. Return ONLY JSON: "
            "{\"title\":\"...\",\"summary\":\"...\",\"rank\":<0-10>}. rank = how "
            "important/central this community is.\n\n"
            "Entities: ann, bob, cy\n"
            "Relations: ann -> bob; bob -> ann; bob -> cy\n"
            "Text excerpts:\n"
            "Ann {met} Bob.\nBob met Cy.");
  EXPECT_TRUE(
      provider->prompts[1].ends_with("\n\nEntities: \nRelations: (none)\nText excerpts:\n(none)"));
  EXPECT_EQ(provider->prompts[2],
            "Summarize this parent community from its child community reports. Return ONLY JSON: "
            "{\"title\":\"...\",\"summary\":\"...\",\"rank\":<0-10>}.\n\n"
            "Child reports:\n"
            "- empty: nobody\n"
            "- Friends:  who met ");
  for (const Value& options : provider->options) EXPECT_EQ(options, Value::object());
  // Only the run's tenant is asked for chunks: k0 lives in the default namespace alone.
  EXPECT_EQ(lookups, (std::vector<std::pair<std::string, std::string>>{
                         {"k0", "acme"}, {"k1", "acme"}, {"k2", "acme"}}));
  EXPECT_EQ(provider->prompts[0].find("secret"), std::string::npos);

  EXPECT_EQ(async::run(store.report("leaf", "acme")), (CommunityReport{.community_id = "leaf",
                                                                       .level = 0,
                                                                       .title = "Friends",
                                                                       .summary = " who met ",
                                                                       .rank = 7.0}));
  EXPECT_EQ(async::run(store.report("empty", "acme")),
            (CommunityReport{
                .community_id = "empty", .level = 0, .title = "empty", .summary = "nobody"}));
  EXPECT_EQ(async::run(store.report("top", "acme")), (CommunityReport{.community_id = "top",
                                                                      .level = 1,
                                                                      .title = "Everyone",
                                                                      .summary = "all of them",
                                                                      .rank = 42.0}));
  EXPECT_FALSE(async::run(store.report("leaf")).has_value());  // the default tenant: untouched
  EXPECT_TRUE(test_support::records_from(capture, LOGGER).empty());

  // Nothing to report: nothing read, asked or written.
  async::run(reporter().generate({}, store, "acme"));
  EXPECT_EQ(provider->prompts.size(), 3u);
}

TEST_F(CommunityReporterTest, RepliesAreReadAsDataOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;         // absent: the model fails
    std::optional<CommunityReport> expected;  // absent: the minimal report and one warning
  };
  const auto report = [](std::string title, std::string summary, double rank) {
    return CommunityReport{
        .community_id = "L0_C3", .level = 0, .title = title, .summary = summary, .rank = rank};
  };
  const std::string fallback = "a, b, c";  // the first three of members d, c, b, a
  const std::vector<Case> cases = {
      {"blank title, absent summary and rank", R"({"title": " \t"})", report(fallback, "", 0)},
      {"absent title", R"({"summary": "s", "rank": 3})", report(fallback, "s", 3)},
      {"rank null", R"({"title": "t", "rank": null})", report("t", "", 0)},
      {"rank false", R"({"title": "t", "rank": false})", report("t", "", 0)},
      {"rank true", R"({"title": "t", "rank": true})", report("t", "", 1)},
      {"rank 0", R"({"title": "t", "rank": 0})", report("t", "", 0)},
      {"rank empty text", R"({"title": "t", "rank": ""})", report("t", "", 0)},
      {"rank empty list", R"({"title": "t", "rank": []})", report("t", "", 0)},
      {"rank text with blanks", R"({"title": "t", "rank": " 7.5 "})", report("t", "", 7.5)},
      {"rank signed exponent", R"({"title": "t", "rank": "-2e1"})", report("t", "", -20)},
      {"rank beyond ten", R"({"title": "t", "rank": 42})", report("t", "", 42)},
      {"rank a word", R"({"title": "t", "rank": "high"})", std::nullopt},
      {"rank inf", R"({"title": "t", "rank": "inf"})", std::nullopt},
      {"rank nan", R"({"title": "t", "rank": "nan"})", std::nullopt},
      {"rank overflowing", R"({"title": "t", "rank": "1e999"})", std::nullopt},
      {"rank NaN token", R"({"title": "t", "rank": NaN})", std::nullopt},
      {"rank Infinity token", R"({"title": "t", "rank": -Infinity})", std::nullopt},
      {"rank a list", R"({"title": "t", "rank": [1]})", std::nullopt},
      {"title not text", R"({"title": 42, "summary": "s"})", std::nullopt},
      {"summary not text", R"({"title": "t", "summary": {"id": "L9_C0"}})", std::nullopt},
      {"summary null", R"({"title": "t", "summary": null})", std::nullopt},
      {"fenced", "```json\n{\"title\": \"t\"}\n```", std::nullopt},
      {"prose around", R"(Here: {"title": "t"})", std::nullopt},
      {"array", R"([{"title": "t"}])", std::nullopt},
      {"number", "42", std::nullopt},
      {"over the size cap", R"({"title": "t", "summary": ")" + std::string(300, 'x') + "\"}",
       std::nullopt},
      {"over the depth cap", R"({"title": "t", "extra": [[[[[[[[1]]]]]]]]})", std::nullopt},
      {"model fails", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider->replies = {c.reply};
    provider->prompts.clear();
    provider->options.clear();
    const logging::LogCapture capture;
    async::run(
        reporter({.max_reply_bytes = 256, .max_reply_depth = 6})
            .generate({{.id = "L0_C3", .level = 0, .member_entity_ids = {"d", "c", "b", "a"}}},
                      store));
    const auto stored = async::run(store.report("L0_C3"));
    const auto records = test_support::records_from(capture, LOGGER);
    if (c.expected) {
      EXPECT_EQ(stored, c.expected);
      EXPECT_TRUE(records.empty());
    } else {
      EXPECT_EQ(stored, report(fallback, "", 0));
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, logging::Level::WARNING);
      EXPECT_EQ(records[0].message, FAILED);
    }
  }

  provider->replies = {std::string("[1]")};
  provider->prompts.clear();
  const logging::LogCapture capture;
  async::run(reporter().generate({{.id = "solo", .level = 2}}, store, "acme"));
  const auto records = test_support::records_from(capture, LOGGER);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].extra, (Value{{"error", "non-dict report"}, {"error_type", "ValueError"}}));
  EXPECT_EQ(async::run(store.report("solo", "acme"))->title, "solo");  // no members: the id
}

TEST_F(CommunityReporterTest, ExcerptsStopAtTheCapCountingCodePoints) {
  async::run([](InMemoryGraphStore& graph) -> async::Task<void> {
    for (const char* chunk : {"x1", "x2", "x3"}) co_await graph.add_membership("ann", chunk, "t");
    co_await graph.add_membership("ann", "x0", "t");  // missing in t: skipped
  }(*graph));
  const std::string first = repeat("é", 1500);
  chunks["t"] = {{"x1", {.id = "x1", .content = first}},
                 {"x2", {.id = "x2", .content = repeat("ü", 1500)}},
                 {"x3", {.id = "x3", .content = repeat("z", 100)}}};
  chunks[""]["x0"] = {.id = "x0", .content = "not for t"};
  provider->replies = {std::string(R"({"title": "t"})")};
  async::run(
      reporter().generate({{.id = "c", .level = 0, .member_entity_ids = {"ann"}}}, store, "t"));
  EXPECT_TRUE(provider->prompts[0].ends_with("Text excerpts:\n" + first + "\n" + repeat("ü", 499)));
  // The third chunk is never read: the first two reach the cap.
  EXPECT_EQ(lookups, (std::vector<std::pair<std::string, std::string>>{
                         {"x0", "t"}, {"x1", "t"}, {"x2", "t"}}));
}

// Fails the second report write.
class FailingStore : public InMemoryCommunityStore {
 protected:
  async::Task<void> do_upsert_report(CommunityReport report, Tenant tenant) override {
    if (++writes == 2) throw RuntimeError("disk full");
    co_await InMemoryCommunityStore::do_upsert_report(std::move(report), std::move(tenant));
  }
  int writes = 0;
};

class HangingProvider : public test_support::ScriptedProvider {
 protected:
  async::Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_await async::sleep(3'600'000.0);
    co_return "{}";
  }
};

async::Task<bool> cancel_a_run(CommunityReporter& reporter, CommunityStore& store) {
  return test_support::cancelled_after(reporter.generate({{.id = "c", .level = 1}}, store), 10.0);
}

TEST_F(CommunityReporterTest, WriteFailuresAndCancellationEndTheRun) {
  provider->replies = {std::string("{}"), std::string("{}"), std::string("{}")};
  FailingStore failing;
  const std::vector<Community> three = {
      {.id = "a", .level = 1}, {.id = "b", .level = 1}, {.id = "c", .level = 1}};
  EXPECT_THROW(async::run(reporter().generate(three, failing)), RuntimeError);
  EXPECT_EQ(provider->prompts.size(), 2u);  // c never started
  EXPECT_TRUE(async::run(failing.report("a")).has_value());
  EXPECT_FALSE(async::run(failing.report("c")).has_value());

  // A refused tenant: the leaf's graph reads fail inside the community, the write ends the run.
  const logging::LogCapture capture;
  EXPECT_THROW(async::run(reporter().generate(
                   {{.id = "x", .level = 0, .member_entity_ids = {"ann"}}}, store, "__default__")),
               ValueError);
  EXPECT_EQ(provider->prompts.size(), 2u);
  EXPECT_EQ(test_support::messages_from(capture, LOGGER), Texts{FAILED});

  provider = std::make_shared<HangingProvider>();
  CommunityReporter hanging = reporter();
  EXPECT_TRUE(async::run(cancel_a_run(hanging, store), {.virtual_time = true}));
  EXPECT_FALSE(async::run(store.report("c")).has_value());
  EXPECT_EQ(test_support::messages_from(capture, LOGGER), Texts{FAILED});
}

}  // namespace
}  // namespace korvel::runtime::knowledge::community
