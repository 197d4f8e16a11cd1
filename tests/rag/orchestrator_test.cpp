#include "korvel/rag/orchestrator.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "korvel/async/run.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/model/selection/default.hpp"
#include "peers/chat_completions_peer.hpp"
#include "retrieval_fakes.hpp"
#include "support/cancel_after.hpp"
#include "support/handled_cancel.hpp"
#include "support/log_records.hpp"
#include "support/own_cancellation.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::rag {
namespace {

using test::Behaviour;
using test::FakeProvider;
using test::Texts;
namespace planning = runtime::planning;

constexpr const char* LOGGER = "korvel.rag.orchestrator";
const std::string NO_CONTEXT =
    "INSUFFICIENT_EVIDENCE: no retrieved context cleared the relevance threshold for this query.";

// The scripted language model: `replies` answer the model calls and rewrites in turn; `stream`
// yields `pieces`, counting those pulled.
class Model : public test_support::ScriptedProvider {
 public:
  std::vector<std::string> pieces;
  int pulled = 0;

 protected:
  async::Generator<std::string> do_stream(std::string prompt, providers::StreamOptions) override {
    prompts.push_back(prompt);
    for (const std::string& piece : pieces) {
      ++pulled;
      co_yield piece;
    }
  }
};

// Answers the scripted scores in turn; counts the calls.
class Judge : public FaithfulnessJudge {
 public:
  std::deque<std::optional<double>> scores;
  int calls = 0;
  async::Task<std::optional<double>> judge(FaithfulnessRequest) override {
    ++calls;
    std::optional<double> score = scores.front();
    if (scores.size() > 1) scores.pop_front();
    co_return score;
  }
};

// Chooses as the library does, keeping the id of every model request it is asked about.
class RecordingSelector : public runtime::model::selection::DefaultModelSelector {
 public:
  std::vector<std::string> request_ids;

 protected:
  async::Task<runtime::model::selection::SelectedModel> do_select(
      runtime::model::contracts::ModelCapability capability,
      const std::vector<runtime::model::selection::ModelPtr>& candidates,
      const runtime::model::contracts::ModelRequest& request, const Value& context) override {
    request_ids.push_back(request.request_id);
    return DefaultModelSelector::do_select(capability, candidates, request, context);
  }
};

struct Rig {
  std::shared_ptr<test::FixedRetrievalPlanner> retrieval;
  std::vector<std::shared_ptr<FakeProvider>> providers;
  std::shared_ptr<planning::RAGPlanningRuntime> runtime;
  std::shared_ptr<Model> model = std::make_shared<Model>();
  std::shared_ptr<Judge> judge = std::make_shared<Judge>();
  std::shared_ptr<RecordingSelector> selector = std::make_shared<RecordingSelector>();

  Rig(std::vector<std::shared_ptr<FakeProvider>> answering, Texts planned,
      double timeout_ms = 10000.0)
      : retrieval(std::make_shared<test::FixedRetrievalPlanner>(std::move(planned), timeout_ms)),
        providers(std::move(answering)),
        runtime(std::make_shared<planning::RAGPlanningRuntime>(
            std::make_shared<test::FixedQueryPlanner>(
                planning::query::QueryPlan{.original = "q", .rewritten = "q"}),
            retrieval)) {}

  RAGOrchestrator make(RAGOrchestratorOptions options = {}) {
    if (!options.critic) options.critic = judge;
    return RAGOrchestrator(runtime, test::registry_of(providers),
                           std::make_shared<PostRetrievalPipeline>(),
                           std::make_shared<runtime::prompt::PromptRuntime>(), model_runtime(),
                           model, std::move(options));
  }

  // A runtime whose catalogue holds one chat model, choosing through `selector`.
  std::shared_ptr<runtime::model::ModelRuntime> model_runtime() const {
    namespace contracts = runtime::model::contracts;
    auto catalogue = std::make_shared<runtime::model::metadata::ModelMetadataRegistry>();
    catalogue->register_(std::make_shared<contracts::ModelInfo>(
        contracts::ModelInfo{.name = "m1",
                             .provider = "p",
                             .provider_model_id = "v1",
                             .capabilities = {contracts::ModelCapability::CHAT}}));
    return std::make_shared<runtime::model::ModelRuntime>(
        runtime::model::ModelRuntimeParts{.metadata_registry = catalogue, .selector = selector});
  }
};

Texts keys_of(const Value& map) {
  Texts keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

Texts strings_of(const Value& list) { return list.get<Texts>(); }

TEST(RagPlannedRetrieval, StampsTenantAndBudgetAndSkipsFailingProviders) {
  auto stuck = std::make_shared<FakeProvider>("stuck", Behaviour::never_answer);
  Rig rig({std::make_shared<FakeProvider>("kb"),
           std::make_shared<FakeProvider>("web", Behaviour::raise), stuck,
           std::make_shared<FakeProvider>("empty", Behaviour::answer, 0)},
          {"kb", "missing", "web", "stuck", "empty"}, 250.0);
  RAGOrchestrator rag = rig.make();
  logging::LogCapture capture;

  auto [found, elapsed] = async::run(
      [](RAGOrchestrator& rag) -> async::Task<std::pair<std::vector<CandidatePtr>, double>> {
        const double start = async::current_loop().time();
        auto found = co_await rag.retrieve("q", {.top_k = 3, .tenant = "acme", .budget = 800});
        co_return std::pair{std::move(found), async::current_loop().time() - start};
      }(rag),
      {.virtual_time = true});

  EXPECT_EQ(elapsed, 250.0);  // the silent provider ends at its plan's time-out
  EXPECT_EQ(stuck->in_flight, 0);
  EXPECT_EQ(test::contents_of(found), (Texts{"q/kb#0", "q/kb#1"}));
  for (const auto& provider : rig.providers) {
    ASSERT_EQ(provider->plans.size(), 1u);
    EXPECT_EQ(provider->plans[0].tenant, "acme");
    EXPECT_EQ(provider->plans[0].budget, 800);
  }
  EXPECT_EQ(test_support::messages_from(capture, LOGGER),
            (Texts{"provider missing not resolvable; skipping", "provider web failed; skipping",
                   "provider stuck failed; skipping"}));

  // Without a budget every provider plan carries the plan's own; the query road stamps none.
  async::run(rag.retrieve("q"), {.virtual_time = true});
  EXPECT_EQ(rig.providers[0]->plans.back().budget, 4000);
  EXPECT_EQ(rig.providers[0]->plans.back().tenant, std::nullopt);
}

// A provider that stopped a worker of its own failed like any provider that raises; only a cancel
// of the caller ends the retrieval, taking the providers' retrievals with it.
TEST(RagPlannedRetrieval, AProvidersOwnCancelIsSkippedTheCallersCancelEndsTheRetrieval) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    Rig rig({std::make_shared<FakeProvider>("kb"),
             std::make_shared<FakeProvider>("own", Behaviour::stop_own_worker)},
            {"kb", "own"});
    RAGOrchestrator rag = rig.make();
    logging::LogCapture capture;
    const std::vector<CandidatePtr> found = async::run(
        test_support::by_caller(handled_before, rag.retrieve("q")), {.virtual_time = true});
    EXPECT_EQ(test::contents_of(found), (Texts{"q/kb#0", "q/kb#1"}));
    const auto records = test_support::records_from(capture, LOGGER);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "provider own failed; skipping");
    EXPECT_EQ(records[0].extra["error_type"], "CancelledError");

    auto stuck = std::make_shared<FakeProvider>("stuck", Behaviour::never_answer);
    Rig waiting({std::make_shared<FakeProvider>("kb"), stuck}, {"kb", "stuck"});
    RAGOrchestrator held = waiting.make();
    EXPECT_TRUE(async::run(test_support::cancelled_when(
                               test_support::by_caller(handled_before, held.retrieve("q")),
                               [stuck] { return stuck->in_flight == 1; }, 1.0),
                           {.virtual_time = true}));
    EXPECT_EQ(stuck->cancelled, 1);
    EXPECT_EQ(stuck->in_flight, 0);
  }
}

TEST(RagPlannedRetrieval, FusionHandsPostProcessingOneFusedList) {
  // Fused by rank the providers' first documents lead; without fusion post-processing gets the
  // lists themselves, flattened in plan order.
  Rig rig({std::make_shared<FakeProvider>("a"), std::make_shared<FakeProvider>("b")}, {"a", "b"});
  RAGOrchestrator plain = rig.make();
  RAGOrchestrator fused = rig.make({.fusion = std::make_shared<FusionEngine>()});
  rig.model->replies = {"answer one", "answer two"};

  RAGResult without = async::run(plain.query("q", {.top_k = 4}));
  RAGResult with = async::run(fused.query("q", {.top_k = 4}));
  EXPECT_EQ(strings_of(without.metadata["providers_used"]), (Texts{"a", "b"}));
  EXPECT_EQ(strings_of(with.metadata["providers_used"]), (Texts{"a", "b"}));
  EXPECT_EQ(test::contents_of(without.sources), (Texts{"q/a#0", "q/a#1", "q/b#0", "q/b#1"}));
  EXPECT_EQ(test::contents_of(with.sources), (Texts{"q/a#0", "q/b#0", "q/a#1", "q/b#1"}));
}

TEST(RagQueryRoad, NoContextRefusesWithoutModelCallAfterBoundedRewrites) {
  struct Case {
    std::int64_t max_rewrites;
    std::vector<std::optional<std::string>> rewriter_replies;
    Texts rewrites;
    std::string reason;
    std::size_t passes;
    std::size_t rewriter_calls;
  };
  const std::vector<Case> cases = {
      {0, {}, {}, "no_context", 1, 0},
      {2,
       {"first try", "second try", "third try"},
       {"first try", "second try"},
       "no_context_after_rewrite",
       3,
       2},
      {2, {"q"}, {}, "no_context", 1, 1},  // a rewrite repeating the query ends the retries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_rewrites);
    Rig rig({std::make_shared<FakeProvider>("kb", Behaviour::answer, 0)}, {"kb"});
    rig.model->replies = c.rewriter_replies;
    int memory_calls = 0;
    RAGOrchestrator rag = rig.make(
        {.grounding = GroundingPolicy{.max_query_rewrites = c.max_rewrites},
         .memory_provider = [&](std::string) -> async::Task<std::vector<memory::MemoryRecord>> {
           ++memory_calls;
           co_return std::vector<memory::MemoryRecord>{};
         }});
    RAGResult result = async::run(rag.query("q"));
    EXPECT_EQ(result.answer, NO_CONTEXT);
    EXPECT_TRUE(result.sources.empty());
    EXPECT_EQ(keys_of(result.metadata),
              (Texts{"query", "providers_used", "query_rewrites", "grounding"}));
    EXPECT_EQ(strings_of(result.metadata["providers_used"]), Texts{});  // "kb" answered empty
    EXPECT_EQ(strings_of(result.metadata["query_rewrites"]), c.rewrites);
    EXPECT_EQ(result.grounding->reason, c.reason);
    EXPECT_EQ(result.grounding->refused, true);
    EXPECT_EQ(rig.retrieval->planned.size(), c.passes);
    // Only the rewriter spoke to the model: no answer was asked for, no memory fetched.
    EXPECT_EQ(rig.model->prompts.size(), c.rewriter_calls);
    EXPECT_EQ(memory_calls, 0);
  }
}

TEST(RagQueryRoad, AnswersWithMemoriesInThePromptAndMetadataInOrder) {
  Rig rig({std::make_shared<FakeProvider>("kb")}, {"kb"});
  rig.model->replies = {"The bridge opened in 1890 [1]."};
  rig.judge->scores = {0.9};
  logging::LogCapture capture;
  bool memory_fails = false;
  RAGOrchestrator rag = rig.make(
      {.grounding = GroundingPolicy{},
       .memory_provider = [&](std::string query) -> async::Task<std::vector<memory::MemoryRecord>> {
         if (memory_fails) throw RuntimeError("memory offline");
         co_return std::vector<memory::MemoryRecord>{
             {.id = "m1", .content = "The user asked " + query + " before."}};
       }});

  RAGResult result = async::run(rag.query("When did it open?"));
  EXPECT_EQ(result.answer, "The bridge opened in 1890 [1].");
  EXPECT_EQ(keys_of(result.metadata),
            (Texts{"query", "providers_used", "query_rewrites", "grounding"}));
  EXPECT_EQ(result.metadata["query"], "When did it open?");
  EXPECT_EQ(result.metadata["grounding"], result.grounding->to_value());
  EXPECT_EQ(result.grounding->reason, "grounded");
  ASSERT_EQ(rig.model->prompts.size(), 1u);
  EXPECT_NE(rig.model->prompts[0].find("The user asked When did it open? before."),
            std::string::npos);
  EXPECT_NE(rig.model->prompts[0].find("q/kb#0"), std::string::npos);

  // A failing memory source is logged; the answer goes on without memories.
  memory_fails = true;
  rig.model->replies.push_back("Again [1].");
  RAGResult again = async::run(rag.query("When did it open?"));
  EXPECT_EQ(again.answer, "Again [1].");
  EXPECT_EQ(rig.model->prompts[1].find("before."), std::string::npos);
  EXPECT_EQ(test_support::messages_from(capture, LOGGER),
            Texts{"memory provider failed; answering without memories"});

  // Without a policy: no gate, no rewrites, the model asked even for an empty retrieval.
  Rig bare({std::make_shared<FakeProvider>("kb", Behaviour::answer, 0)}, {"kb"});
  bare.model->replies = {"unsure"};
  RAGResult ungated = async::run(bare.make().query("q"));
  EXPECT_EQ(ungated.answer, "unsure");
  EXPECT_EQ(ungated.grounding, std::nullopt);
  EXPECT_EQ(keys_of(ungated.metadata), (Texts{"query", "providers_used"}));
  EXPECT_EQ(strings_of(ungated.metadata["providers_used"]), Texts{"kb"});
}

// The agentic run's own query planner: answers the fixed plan, or raises, or raises the
// CancelledError of a worker it stopped itself.
class SwitchableQueryPlanner : public planning::query::QueryPlanner {
 public:
  bool fails = false;
  bool stops_own_worker = false;

 protected:
  async::Task<planning::query::QueryPlan> do_plan(std::string query, Value) override {
    if (fails) throw RuntimeError("planner offline");
    if (stops_own_worker) co_await test_support::stop_own_worker();
    co_return planning::query::QueryPlan{.original = query, .rewritten = query};
  }
};

TEST(RagQueryRoad, AgenticRetrievalAnswersOrFallsBackToPlannedRetrieval) {
  Rig rig({std::make_shared<FakeProvider>("kb")}, {"kb"});
  auto agentic_planner = std::make_shared<SwitchableQueryPlanner>();
  auto agentic = std::make_shared<AgenticRetrieval>(
      rig.runtime, test::registry_of(rig.providers), std::make_shared<FusionEngine>(),
      std::make_shared<PostRetrievalPipeline>(), agentic_planner);
  RAGOrchestrator rag = rig.make({.agentic = agentic});
  rig.model->replies = {"first", "second"};
  logging::LogCapture capture;

  RAGResult answered = async::run(rag.query("q"));
  EXPECT_EQ(keys_of(answered.metadata), (Texts{"query", "providers_used", "agentic"}));
  EXPECT_EQ(strings_of(answered.metadata["providers_used"]), Texts{"_agentic"});
  EXPECT_EQ(strings_of(answered.metadata["agentic"]["queries"]), Texts{"q::kb"});
  EXPECT_EQ(test::contents_of(answered.sources), (Texts{"q/kb#0", "q/kb#1"}));

  agentic_planner->fails = true;
  RAGResult fallen_back = async::run(rag.query("q"));
  EXPECT_EQ(keys_of(fallen_back.metadata), (Texts{"query", "providers_used"}));
  EXPECT_EQ(strings_of(fallen_back.metadata["providers_used"]), Texts{"kb"});
  EXPECT_EQ(test::contents_of(fallen_back.sources), (Texts{"q/kb#0", "q/kb#1"}));
  EXPECT_EQ(test_support::messages_from(capture, LOGGER),
            Texts{"agentic retrieval failed; falling back to base path"});
}

// Nobody cancelled the query: the agentic run's and the memory source's own CancelledErrors are
// their failures, logged and done without like any other.
TEST(RagQueryRoad, AnAgenticRunsOrMemorySourcesOwnCancelFallsBackLikeItsFailure) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    Rig rig({std::make_shared<FakeProvider>("kb")}, {"kb"});
    auto agentic_planner = std::make_shared<SwitchableQueryPlanner>();
    agentic_planner->stops_own_worker = true;
    auto agentic = std::make_shared<AgenticRetrieval>(
        rig.runtime, test::registry_of(rig.providers), std::make_shared<FusionEngine>(),
        std::make_shared<PostRetrievalPipeline>(), agentic_planner);
    RAGOrchestrator rag = rig.make(
        {.memory_provider = [](std::string) -> async::Task<std::vector<memory::MemoryRecord>> {
           co_await test_support::stop_own_worker();
           co_return std::vector<memory::MemoryRecord>{};
         },
         .agentic = agentic});
    rig.model->replies = {"answered"};
    logging::LogCapture capture;
    const RAGResult result = async::run(test_support::by_caller(handled_before, rag.query("q")));
    EXPECT_EQ(result.answer, "answered");
    EXPECT_EQ(strings_of(result.metadata["providers_used"]), Texts{"kb"});
    const auto records = test_support::records_from(capture, LOGGER);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "agentic retrieval failed; falling back to base path");
    EXPECT_EQ(records[1].message, "memory provider failed; answering without memories");
    for (const auto& record : records) EXPECT_EQ(record.extra["error_type"], "CancelledError");
  }
}

TEST(RagAnswerGate, JudgesRegeneratesAndGivesUp) {
  const std::string give_up =
      "INSUFFICIENT_EVIDENCE: the answer could not be grounded in the retrieved context after ";
  struct Case {
    std::string name;
    GroundingPolicy policy;
    std::vector<std::optional<std::string>> answers;
    std::deque<std::optional<double>> scores;
    std::string answer;
    std::string reason;
    std::optional<bool> grounded;
    bool refused;
    std::int64_t attempts;
    std::optional<double> faithfulness;
    std::vector<std::int64_t> invalid;
    std::size_t model_calls;
    int judge_calls;
  };
  const std::vector<Case> cases = {
      {"grounded", {}, {"Yes [1]."}, {0.9}, "Yes [1].", "grounded", true, false, 0, 0.9, {}, 1, 1},
      {"at threshold",
       {},
       {"Yes [2]."},
       {0.7},
       "Yes [2].",
       "grounded",
       true,
       false,
       0,
       0.7,
       {},
       1,
       1},
      {"model refusal",
       {},
       {"  INSUFFICIENT_EVIDENCE: no date"},
       {0.9},
       "  INSUFFICIENT_EVIDENCE: no date",
       "model_refusal",
       std::nullopt,
       true,
       0,
       std::nullopt,
       {},
       1,
       0},
      {"judge unavailable",
       {},
       {"Yes [1]."},
       {std::nullopt},
       "Yes [1].",
       "judge_unavailable",
       std::nullopt,
       false,
       0,
       std::nullopt,
       {},
       1,
       1},
      {"no citation, no regeneration",
       {.max_regenerations = 0},
       {"Yes."},
       {0.9},
       give_up + "1 attempt(s).",
       "max_regenerations",
       false,
       true,
       0,
       std::nullopt,
       {},
       1,
       0},
      {"below threshold twice",
       {},
       {"Yes [5].", "Yes [1].", "Yes [2]."},
       {0.4},
       give_up + "3 attempt(s).",
       "max_regenerations",
       false,
       true,
       2,
       0.4,
       {},
       3,
       2},
      {"always out of range",
       {},
       {"Yes [5].", "Yes [5].", "Yes [5]."},
       {0.9},
       give_up + "3 attempt(s).",
       "max_regenerations",
       false,
       true,
       2,
       std::nullopt,
       {5},
       3,
       0},
      {"regenerated refusal",
       {},
       {"Yes [9].", "INSUFFICIENT_EVIDENCE: nothing"},
       {0.9},
       "INSUFFICIENT_EVIDENCE: nothing",
       "model_refusal",
       std::nullopt,
       true,
       1,
       std::nullopt,
       {},
       2,
       0},
      {"blank without citation check",
       {.require_citations = false},
       {" ", "Yes."},
       {0.8},
       "Yes.",
       "grounded",
       true,
       false,
       1,
       0.8,
       {},
       2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({std::make_shared<FakeProvider>("kb", Behaviour::answer, 3)}, {"kb"});
    rig.model->replies = c.answers;
    rig.judge->scores = c.scores;
    RAGOrchestrator rag = rig.make({.grounding = c.policy});
    RAGResult result = async::run(rag.query("q"));
    EXPECT_EQ(result.answer, c.answer);
    const GroundingReport& report = *result.grounding;
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_EQ(report.grounded, c.grounded);
    EXPECT_EQ(report.refused, c.refused);
    EXPECT_EQ(report.attempts, c.attempts);
    EXPECT_EQ(report.faithfulness, c.faithfulness);
    std::vector<std::int64_t> invalid;
    for (const Citation& citation : report.invalid_citations) invalid.push_back(*citation.number);
    EXPECT_EQ(invalid, c.invalid);
    EXPECT_EQ(rig.model->prompts.size(), c.model_calls);
    EXPECT_EQ(rig.judge->calls, c.judge_calls);
    // The first call is "rag_" and every regeneration "rag_retry_", each with 8 fresh hex digits.
    ASSERT_EQ(rig.selector->request_ids.size(), c.model_calls);
    for (std::size_t at = 0; at < c.model_calls; ++at) {
      EXPECT_TRUE(
          std::regex_match(rig.selector->request_ids[at],
                           std::regex(at == 0 ? "rag_[0-9a-f]{8}" : "rag_retry_[0-9a-f]{8}")))
          << rig.selector->request_ids[at];
    }
    // Every regeneration starts from the first prompt plus this round's feedback only.
    for (std::size_t at = 1; at < rig.model->prompts.size(); ++at) {
      EXPECT_EQ(rig.model->prompts[at].rfind(rig.model->prompts[0] + "\n\n", 0), 0u);
      EXPECT_EQ(rig.model->prompts[at].find("rejected", rig.model->prompts[0].size() + 40),
                std::string::npos);
    }
  }
}

// Without a critic of its own the gate asks the orchestrator's model to judge: an answer with a
// sound citation that the model scores low is regenerated, then refused.
TEST(RagAnswerGate, WithoutACriticTheOrchestratorsModelJudges) {
  test_support::peers::ChatCompletionsPeer peer("sk-rag");
  for (const char* content : {"Paris [1].", "score=0.2", "Paris [2].", "score=0.1"}) {
    peer.push(
        {.body = Value{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
                     .dump()});
  }
  auto llm =
      std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
          .api_key = "sk-rag", .base_url = peer.base_url(), .max_retries = 1});
  Rig rig({std::make_shared<FakeProvider>("kb", Behaviour::answer, 3)}, {"kb"});
  RAGOrchestrator rag(rig.runtime, test::registry_of(rig.providers),
                      std::make_shared<PostRetrievalPipeline>(),
                      std::make_shared<runtime::prompt::PromptRuntime>(), rig.model_runtime(), llm,
                      {.grounding = GroundingPolicy{.max_regenerations = 1}});
  RAGResult result = async::run(rag.query("Capital?"));
  EXPECT_EQ(result.answer,
            "INSUFFICIENT_EVIDENCE: the answer could not be grounded in the retrieved context "
            "after 2 attempt(s).");
  EXPECT_EQ(result.grounding->reason, "max_regenerations");
  EXPECT_EQ(result.grounding->attempts, 1);
  EXPECT_EQ(result.grounding->faithfulness, 0.1);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t judged : {1u, 3u}) {
    const std::string prompt = requests[judged].json()["messages"][0]["content"];
    EXPECT_NE(prompt.find("faithfulness judge"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("Question: Capital?"), std::string::npos) << prompt;
  }
}

TEST(RagStreaming, ChunksInOrderThenFinalMetadata) {
  Rig rig({std::make_shared<FakeProvider>("kb", Behaviour::answer, 3)}, {"kb"});
  rig.model->pieces = {"Hel", "", "lo [1] [7]"};
  RAGOrchestrator rag = rig.make({.grounding = GroundingPolicy{}});

  auto chunks = async::run([](RAGOrchestrator& rag) -> async::Task<std::vector<RAGStreamChunk>> {
    std::vector<RAGStreamChunk> out;
    auto stream = rag.stream("q", {.grounding = GroundingPolicy{}});
    while (auto chunk = co_await stream.next()) out.push_back(std::move(*chunk));
    co_return out;
  }(rag));

  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].content, "Hel");
  EXPECT_EQ(chunks[0].delta, "Hel");
  EXPECT_EQ(chunks[1].content, "Hello [1] [7]");
  EXPECT_EQ(chunks[1].delta, "lo [1] [7]");
  EXPECT_FALSE(chunks[0].finished || chunks[1].finished);
  EXPECT_TRUE(chunks[0].metadata.empty());
  const RAGStreamChunk& last = chunks[2];
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.content, "Hello [1] [7]");
  EXPECT_EQ(last.delta, "");
  EXPECT_EQ(last.sources, chunks[0].sources);
  EXPECT_EQ(last.sources.size(), 3u);
  EXPECT_EQ(last.metadata, (Value{{"query", "q"},
                                  {"providers_used", {"kb"}},
                                  {"grounding",
                                   {{"grounded", false},
                                    {"has_citation", true},
                                    {"invalid_citations", {7}},
                                    {"refused", false}}}}));
}

TEST(RagStreaming, AbandonedStreamStopsReadingTheModel) {
  Rig rig({std::make_shared<FakeProvider>("kb")}, {"kb"});
  rig.model->pieces = {"a", "b", "c", "d"};
  RAGOrchestrator rag = rig.make();
  std::string first = async::run([](RAGOrchestrator& rag) -> async::Task<std::string> {
    auto stream = rag.stream("q");
    auto chunk = co_await stream.next();
    co_return chunk->delta;
  }(rag));
  EXPECT_EQ(first, "a");
  EXPECT_EQ(rig.model->pulled, 1);
}

TEST(RagQueryCache, BlockedProviderNeverServedAndOutagesNotStored) {
  auto cache =
      std::make_shared<RAGCacheIntegration>(std::make_shared<foundation::cache::MemoryCache>());
  auto kb = std::make_shared<FakeProvider>("kb");
  auto web = std::make_shared<FakeProvider>("web");
  Rig rig({kb, web}, {"kb", "web"});
  RAGOrchestrator rag = rig.make({.cache = cache});

  EXPECT_EQ(async::run(rag.retrieve("q", {.top_k = 4})).size(), 4u);
  EXPECT_EQ(async::run(rag.retrieve("q", {.top_k = 4})).size(), 4u);  // a hit
  EXPECT_EQ(kb->plans.size(), 1u);

  // A policy that plans only "kb" gets an entry of its own, without the other's results.
  Rig blocked({kb, web}, {"kb"});
  RAGOrchestrator narrow_rag = blocked.make({.cache = cache});
  std::vector<CandidatePtr> only_kb = async::run(narrow_rag.retrieve("q", {.top_k = 4}));
  EXPECT_EQ(test::contents_of(only_kb), (Texts{"q/kb#0", "q/kb#1"}));
  EXPECT_EQ(kb->plans.size(), 2u);

  // Every provider failing: nothing stored, the next call asks again.
  auto down = std::make_shared<FakeProvider>("down", Behaviour::raise);
  Rig outage({down}, {"down"});
  RAGOrchestrator outage_rag = outage.make({.cache = cache});
  async::run(outage_rag.retrieve("outage"));
  async::run(outage_rag.retrieve("outage"));
  EXPECT_EQ(down->plans.size(), 2u);
}

}  // namespace
}  // namespace korvel::rag
