// RAG orchestration: an agentic retrieval of 12 queries from 3 providers answering 20 candidates
// each at once, beside its floor (fusion and post-processing of the same 36 lists alone); a cache
// hit (key, two SHA-256 digests, the read, 15 records rebuilt) beside its floor (the two digests
// and the read alone); one answered question over the same 3 providers beside its two
// largest parts alone (the prompt composition and the model call); a streamed answer of 1,000
// pieces beside the model runtime's own stream of them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/context/attributes.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/rag/agentic.hpp"
#include "korvel/rag/cache.hpp"
#include "korvel/rag/orchestrator.hpp"
#include "korvel/runtime/model/registrar.hpp"

namespace {

namespace async = korvel::async;
namespace rag = korvel::rag;
namespace cache = korvel::foundation::cache;

rag::CandidatePtr make_candidate(std::string document_id, std::string source_id, double score) {
  return std::make_shared<rag::RetrievalCandidate>(
      rag::RetrievalCandidate{.content = "A passage about " + document_id + " and its context.",
                              .score = score,
                              .source_id = std::move(source_id),
                              .document_id = std::move(document_id),
                              .metadata = {{"page", 3}}});
}

// ---- Agentic retrieval ----

namespace planning = korvel::runtime::planning;

constexpr int QUERIES = 12;
constexpr int PROVIDERS = 3;
constexpr int PER_PROVIDER = 20;

// Twenty candidates per plan, at once; half of them documents every query shares.
class InstantProvider : public korvel::interfaces::rag::RetrievalProvider {
 public:
  explicit InstantProvider(std::string id) : id_(std::move(id)) {}
  std::string provider_id() const override { return id_; }
  async::Task<std::vector<rag::CandidatePtr>> retrieve(
      planning::retrieval::ProviderPlan plan) override {
    co_return list_for(plan.query, id_);
  }
  static std::vector<rag::CandidatePtr> list_for(const std::string& query, const std::string& id) {
    std::vector<rag::CandidatePtr> found;
    found.reserve(PER_PROVIDER);
    for (int at = 0; at < PER_PROVIDER; ++at) {
      found.push_back(make_candidate(at % 2 == 0 ? id + "-shared-" + std::to_string(at)
                                                 : query + "-" + id + "-" + std::to_string(at),
                                     id, 1.0 - at * 0.01));
    }
    return found;
  }

 private:
  std::string id_;
};

class SubQueryPlanner : public planning::query::QueryPlanner {
 protected:
  async::Task<planning::query::QueryPlan> do_plan(std::string query, korvel::Value) override {
    planning::query::QueryPlan plan{.original = query, .rewritten = query};
    for (int at = 0; at < QUERIES; ++at) {
      plan.sub_queries.push_back(query + " aspect " + std::to_string(at));
    }
    co_return plan;
  }
};

class AllProvidersPlanner : public planning::retrieval::RetrievalPlanner {
 protected:
  async::Task<planning::retrieval::RetrievalExecutionPlan> do_plan(
      planning::query::QueryPlan plan,
      std::optional<planning::retrieval::SourceSelectionPolicy>) override {
    planning::retrieval::RetrievalExecutionPlan execution;
    for (int at = 0; at < PROVIDERS; ++at) {
      const std::string id = "provider-" + std::to_string(at);
      execution.providers.insert_or_assign(
          id, planning::retrieval::ProviderPlan{.provider_id = id, .query = plan.rewritten});
    }
    co_return execution;
  }
};

class SufficientGrader : public rag::RelevanceGrader {
 public:
  async::Task<rag::GradeResult> grade(std::string, std::vector<rag::CandidatePtr>) override {
    co_return rag::GradeResult{.score = 0.9, .sufficient = true, .reason = "enough"};
  }
};

async::Task<void> agentic_runs(benchmark::State& state) {
  auto query_planner = std::make_shared<SubQueryPlanner>();
  auto runtime = std::make_shared<planning::RAGPlanningRuntime>(
      query_planner, std::make_shared<AllProvidersPlanner>());
  auto registry = std::make_shared<korvel::interfaces::rag::RetrievalRegistry>();
  for (int at = 0; at < PROVIDERS; ++at) {
    registry->register_(std::make_shared<InstantProvider>("provider-" + std::to_string(at)));
  }
  const rag::AgenticRetrieval agentic(runtime, registry, std::make_shared<rag::FusionEngine>(),
                                      std::make_shared<rag::PostRetrievalPipeline>(), query_planner,
                                      {.grader = std::make_shared<SufficientGrader>()});
  for (auto _ : state) {
    rag::AgenticRetrievalResult found = co_await agentic.run("X200 warranty", {.top_k = 5});
    benchmark::DoNotOptimize(found.candidates.data());
  }
}

void BM_AgenticRetrieve(benchmark::State& state) { async::run(agentic_runs(state)); }
BENCHMARK(BM_AgenticRetrieve)->Unit(benchmark::kMicrosecond);

// The floor: the same 36 lists built, fused and post-processed with no planning or fan-out.
async::Task<void> fuse_post_alone(benchmark::State& state) {
  const rag::FusionEngine fusion;
  const rag::PostRetrievalPipeline post;
  for (auto _ : state) {
    rag::CandidatesByProvider by_key;
    for (int query = 0; query < QUERIES; ++query) {
      const std::string text = "X200 warranty aspect " + std::to_string(query);
      for (int at = 0; at < PROVIDERS; ++at) {
        const std::string id = "provider-" + std::to_string(at);
        by_key.insert_or_assign(text + "::" + id, InstantProvider::list_for(text, id));
      }
    }
    rag::CandidatesByProvider fused;
    fused.insert_or_assign("_fused", co_await fusion.fuse(by_key, "rrf"));
    std::vector<rag::CandidatePtr> kept =
        co_await post.process(std::move(fused), {.top_k = 5, .query = "X200 warranty"});
    benchmark::DoNotOptimize(kept.data());
  }
}

void BM_AgenticRetrieveFloor(benchmark::State& state) { async::run(fuse_post_alone(state)); }
BENCHMARK(BM_AgenticRetrieveFloor)->Unit(benchmark::kMicrosecond);

// ---- Result cache ----

// Three providers of five candidates each.
rag::CandidatesByProvider fifteen_candidates() {
  rag::CandidatesByProvider found;
  for (const char* provider : {"knowledge", "web", "notes"}) {
    std::vector<rag::CandidatePtr> list;
    for (int at = 0; at < 5; ++at) {
      list.push_back(make_candidate(std::string(provider) + "-" + std::to_string(at), provider,
                                    1.0 - at * 0.1));
    }
    found.insert_or_assign(provider, std::move(list));
  }
  return found;
}

async::Task<rag::CandidatesByProvider> unreachable_retrieval() {
  throw korvel::RuntimeError("a cache hit must not retrieve");
  co_return rag::CandidatesByProvider{};
}

async::Task<void> cache_hits(benchmark::State& state) {
  auto memory = std::make_shared<cache::MemoryCache>();
  const rag::RAGCacheIntegration integration(memory);
  const std::string query = "what does the X200 warranty cover after the first year";
  const rag::RAGCacheRequest request{.top_k = 5, .tenant = "acme"};
  co_await memory->set(rag::RAGCacheIntegration::make_key(query, request),
                       rag::candidates_to_value(fifteen_candidates()));
  for (auto _ : state) {
    rag::CandidatesByProvider found =
        co_await integration.get_or_retrieve(query, unreachable_retrieval, request);
    benchmark::DoNotOptimize(found.size());
  }
}

void BM_RagCacheHit(benchmark::State& state) { async::run(cache_hits(state)); }
BENCHMARK(BM_RagCacheHit)->Unit(benchmark::kMicrosecond);

// The floor of a hit: the two digests and the read, without the JSON text or the rebuild.
async::Task<void> digests_and_read(benchmark::State& state) {
  auto memory = std::make_shared<cache::MemoryCache>();
  const std::string key = rag::RAGCacheIntegration::make_key("q", {});
  co_await memory->set(key, rag::candidates_to_value(fifteen_candidates()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvel::sha256_hex("acme"));
    benchmark::DoNotOptimize(korvel::sha256_hex(
        R"({"policy": null, "query": "what does the X200 warranty cover after the first year", "top_k": 5})"));
    cache::CachedValue hit = co_await memory->get(key);
    benchmark::DoNotOptimize(hit.get());
  }
}

void BM_RagCacheHitFloor(benchmark::State& state) { async::run(digests_and_read(state)); }
BENCHMARK(BM_RagCacheHitFloor)->Unit(benchmark::kMicrosecond);

// ---- Orchestrator ----

namespace model = korvel::runtime::model;
namespace contracts = korvel::runtime::model::contracts;

constexpr int STREAM_PIECES = 1000;

// Answers every chat at once with a cited sentence; streams `STREAM_PIECES` short pieces.
class InstantModel : public korvel::providers::LLMProvider {
 protected:
  async::Task<std::string> do_complete(std::string, korvel::providers::CompleteOptions) override {
    co_return "";
  }
  async::Generator<std::string> do_stream(std::string, korvel::providers::StreamOptions) override {
    for (int at = 0; at < STREAM_PIECES; ++at) co_yield "w ";
  }
  async::Task<korvel::providers::Embedding> do_embed(std::string) override { co_return {}; }
  async::Task<korvel::providers::ProviderResponse> do_chat(
      korvel::providers::MessageList, korvel::providers::ChatParameters,
      korvel::providers::ChatOptions) override {
    co_return korvel::providers::ProviderResponse{
        .text = "The knowledge base dates the bridge to 1890 [1].",
        .usage = {.input_tokens = 400, .output_tokens = 12, .total_tokens = 412}};
  }
};

class FlatRates : public model::cost::CostCalculator {
 public:
  model::cost::CostEstimate estimate_cost(std::string_view, std::int64_t,
                                          std::int64_t) const override {
    return {.estimated_cost = 0.0};
  }
  double calculate_actual_cost(std::string_view, const contracts::TokenUsage&) const override {
    return 0.0;
  }
  std::string_view provider_name() const override { return "vendor"; }
};

class SureJudge : public rag::FaithfulnessJudge {
 public:
  async::Task<std::optional<double>> judge(rag::FaithfulnessRequest) override { co_return 0.9; }
};

std::shared_ptr<model::ModelRuntime> one_model_runtime() {
  auto runtime = std::make_shared<model::ModelRuntime>();
  model::ModelRuntimeRegistrar registrar(runtime);
  registrar.register_model_metadata({std::make_shared<contracts::ModelInfo>(
      contracts::ModelInfo{.name = "m1",
                           .provider = "vendor",
                           .provider_model_id = "vendor/m1",
                           .capabilities = {contracts::ModelCapability::CHAT}})});
  registrar.register_cost_calculator(std::make_shared<FlatRates>());
  return runtime;
}

struct Question {
  std::shared_ptr<korvel::runtime::prompt::PromptRuntime> prompts =
      std::make_shared<korvel::runtime::prompt::PromptRuntime>();
  std::shared_ptr<model::ModelRuntime> models = one_model_runtime();
  std::shared_ptr<korvel::providers::LLMProvider> llm = std::make_shared<InstantModel>();
  rag::RAGOrchestrator orchestrator = make();

  rag::RAGOrchestrator make() {
    auto registry = std::make_shared<korvel::interfaces::rag::RetrievalRegistry>();
    for (int at = 0; at < PROVIDERS; ++at) {
      registry->register_(std::make_shared<InstantProvider>("provider-" + std::to_string(at)));
    }
    return rag::RAGOrchestrator(
        std::make_shared<planning::RAGPlanningRuntime>(std::make_shared<SubQueryPlanner>(),
                                                       std::make_shared<AllProvidersPlanner>()),
        registry, std::make_shared<rag::PostRetrievalPipeline>(), prompts, models, llm,
        {.grounding = rag::GroundingPolicy{},
         .critic = std::make_shared<SureJudge>(),
         .fusion = std::make_shared<rag::FusionEngine>()});
  }
};

const std::string QUESTION = "When was the bridge over the river built?";

async::Task<void> answer_questions(benchmark::State& state, const rag::RAGOrchestrator& rag) {
  for (auto _ : state) {
    rag::RAGResult result = co_await rag.query(QUESTION);
    if (result.grounding->reason != "grounded") throw korvel::RuntimeError(result.answer);
    benchmark::DoNotOptimize(result);
  }
}

void BM_RagQueryPlanned(benchmark::State& state) {
  Question question;
  async::run(answer_questions(state, question.orchestrator));
}
BENCHMARK(BM_RagQueryPlanned)->Unit(benchmark::kMicrosecond);

// The context the orchestrator composes for five processed candidates.
korvel::context::AIContext question_context() {
  korvel::Value chunks = korvel::Value::array();
  for (int at = 0; at < 5; ++at) {
    chunks.push_back(
        korvel::host::to_value(*make_candidate("doc-" + std::to_string(at), "web", 0.5)));
  }
  korvel::context::AIContext ctx;
  ctx.user_input = QUESTION;
  ctx.knowledge.documents.push_back(korvel::Value{{"chunks", std::move(chunks)}});
  return ctx;
}

async::Task<void> compose_prompts(benchmark::State& state,
                                  korvel::runtime::prompt::PromptRuntime& prompts) {
  const korvel::context::AIContext ctx = question_context();
  for (auto _ : state) {
    auto bundle = co_await prompts.execute(korvel::context::attributes(ctx));
    benchmark::DoNotOptimize(bundle);
  }
}

// The query's prompt composition alone.
void BM_RagQueryPromptAlone(benchmark::State& state) {
  korvel::runtime::prompt::PromptRuntime prompts;
  async::run(compose_prompts(state, prompts));
}
BENCHMARK(BM_RagQueryPromptAlone)->Unit(benchmark::kMicrosecond);

async::Task<void> call_model(benchmark::State& state, Question& question) {
  auto bundle = co_await question.prompts->execute(korvel::context::attributes(question_context()));
  for (auto _ : state) {
    contracts::ModelRequest request{
        .request_id = "rag_bench",
        .messages = std::vector<contracts::ChatMessage>{{.role = contracts::MessageRole::USER,
                                                         .content = bundle.final_prompt}},
        .input = bundle.final_prompt,
        .temperature = 0.0};
    auto response = co_await question.models->execute(std::move(request), nullptr, question.llm);
    benchmark::DoNotOptimize(response);
  }
}

// The query's model call alone.
void BM_RagQueryModelAlone(benchmark::State& state) {
  Question question;
  async::run(call_model(state, question));
}
BENCHMARK(BM_RagQueryModelAlone)->Unit(benchmark::kMicrosecond);

async::Task<void> stream_answers(benchmark::State& state, const rag::RAGOrchestrator& rag) {
  for (auto _ : state) {
    auto chunks = rag.stream(QUESTION);
    std::size_t count = 0;
    while (auto chunk = co_await chunks.next()) count += chunk->delta.size();
    benchmark::DoNotOptimize(count);
  }
}

// Per chunk (items): 1,000 model pieces through the stream, retrieval and prompt included.
void BM_RagStreamChunk(benchmark::State& state) {
  Question question;
  async::run(stream_answers(state, question.orchestrator));
  state.SetItemsProcessed(state.iterations() * STREAM_PIECES);
}
BENCHMARK(BM_RagStreamChunk)->Unit(benchmark::kMicrosecond);

async::Task<void> stream_pieces(benchmark::State& state, Question& question) {
  for (auto _ : state) {
    auto chunks = question.models->stream(
        contracts::ModelRequest{
            .request_id = "rag_bench",
            .messages = std::vector<contracts::ChatMessage>{{.role = contracts::MessageRole::USER,
                                                             .content = QUESTION}}},
        nullptr, question.llm);
    std::size_t count = 0;
    while (auto chunk = co_await chunks.next()) count += chunk->delta.size();
    benchmark::DoNotOptimize(count);
  }
}

// The floor: the model runtime's own stream of the same 1,000 pieces.
void BM_RagStreamChunkFloor(benchmark::State& state) {
  Question question;
  async::run(stream_pieces(state, question));
  state.SetItemsProcessed(state.iterations() * STREAM_PIECES);
}
BENCHMARK(BM_RagStreamChunkFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
