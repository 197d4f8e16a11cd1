#include "korvel/rag/orchestrator.hpp"

#include <exception>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/context/attributes.hpp"
#include "korvel/context/base.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/rag/internal/provider_calls.hpp"
#include "korvel/rag/internal/replies.hpp"
#include "korvel/runtime/model/contracts.hpp"

namespace korvel::rag {

namespace {

namespace contracts = runtime::model::contracts;
namespace planning = runtime::planning::retrieval;

constexpr const char* LOGGER = "korvel.rag.orchestrator";
constexpr const char* FUSED_KEY = "_fused";
constexpr const char* NO_CONTEXT_TEXT =
    ": no retrieved context cleared the relevance threshold for this query.";
constexpr const char* GIVE_UP_TEXT =
    ": the answer could not be grounded in the retrieved context after ";

void warn(const std::string& message, Value fields) {
  logging::get_named_logger(LOGGER)->warning(message, std::move(fields));
}

std::string request_id(std::string_view prefix) {
  return std::string(prefix) + host::uuid4_hex().substr(0, 8);
}

Value provider_ids(const CandidatesByProvider& candidates_by_provider) {
  Value ids = Value::array();
  for (const auto& [provider_id, list] : candidates_by_provider) ids.push_back(provider_id);
  return ids;
}

Value chunks_document(const std::vector<CandidatePtr>& processed) {
  Value chunks = Value::array();
  for (const CandidatePtr& candidate : processed) chunks.push_back(host::to_value(*candidate));
  return Value{{"chunks", std::move(chunks)}};
}

contracts::ModelRequest user_request(std::string id, const std::string& prompt,
                                     std::optional<double> temperature) {
  return contracts::ModelRequest{.request_id = std::move(id),
                                 .messages =
                                     std::vector<contracts::ChatMessage>{
                                         {.role = contracts::MessageRole::USER, .content = prompt}},
                                 .input = prompt,
                                 .temperature = temperature};
}

void add_agentic_trace(Value& metadata, const auto& found) {
  if (found.agentic_trace) metadata["agentic"] = *found.agentic_trace;
}

GroundingReport report(std::optional<bool> grounded, bool refused, std::int64_t attempts,
                       std::optional<double> faithfulness, std::string reason,
                       std::vector<Citation> invalid = {}) {
  return GroundingReport{.grounded = grounded,
                         .refused = refused,
                         .attempts = attempts,
                         .faithfulness = faithfulness,
                         .invalid_citations = std::move(invalid),
                         .reason = std::move(reason)};
}

}  // namespace

RAGOrchestrator::RAGOrchestrator(std::shared_ptr<runtime::planning::RAGPlanningRuntime> runtime,
                                 std::shared_ptr<interfaces::rag::RetrievalRegistry> registry,
                                 std::shared_ptr<PostRetrievalPipeline> post,
                                 std::shared_ptr<runtime::prompt::PromptRuntime> prompt,
                                 std::shared_ptr<runtime::model::ModelRuntime> model,
                                 std::shared_ptr<providers::LLMProvider> provider,
                                 RAGOrchestratorOptions options)
    : runtime_(std::move(runtime)),
      registry_(std::move(registry)),
      post_(std::move(post)),
      prompt_(std::move(prompt)),
      model_(std::move(model)),
      provider_(std::move(provider)),
      options_(std::move(options)) {
  if (!options_.grounding) return;
  critic_.emplace(options_.critic ? options_.critic : model_faithfulness_judge(provider_));
  if (options_.grounding->max_query_rewrites > 0 && provider_) {
    rewriter_ = std::make_shared<QueryRewriter>(model_, provider_);
  }
}

async::Task<RAGResult> RAGOrchestrator::query(std::string query, RAGQueryOptions options) const {
  Value rewrites = Value::array();
  Retrieved found = options_.agentic ? co_await agentic_or_base(query, options.top_k,
                                                                options.policy, options.tenant)
                                     : co_await retrieve_with_rewrites(query, options, rewrites);

  if (options_.grounding && found.processed.empty()) {
    GroundingReport refusal = report(false, true, 0, std::nullopt,
                                     rewrites.empty() ? "no_context" : "no_context_after_rewrite");
    Value metadata{{"query", query},
                   {"providers_used", Value::array()},
                   {"query_rewrites", std::move(rewrites)},
                   {"grounding", refusal.to_value()}};
    add_agentic_trace(metadata, found);
    co_return RAGResult{.answer = options_.grounding->refusal_marker + NO_CONTEXT_TEXT,
                        .metadata = std::move(metadata),
                        .grounding = std::move(refusal)};
  }

  context::AIContext ctx;
  ctx.user_input = query;
  ctx.knowledge.documents.push_back(chunks_document(found.processed));
  std::vector<memory::MemoryRecord> memories = co_await fetch_memories(query);
  if (!memories.empty()) ctx.memory.entries = std::move(memories);
  runtime::prompt::PromptBundle bundle = co_await prompt_->execute(context::attributes(ctx));

  std::string answer = co_await generate(bundle.final_prompt, request_id("rag_"));
  Value metadata{{"query", query}, {"providers_used", provider_ids(found.candidates_by_provider)}};
  if (!options_.grounding) {
    add_agentic_trace(metadata, found);
    co_return RAGResult{
        .answer = std::move(answer), .sources = found.processed, .metadata = std::move(metadata)};
  }
  auto [gated, gate_report] =
      co_await apply_gate(query, bundle.final_prompt, std::move(answer), found.processed);
  metadata["query_rewrites"] = std::move(rewrites);
  metadata["grounding"] = gate_report.to_value();
  add_agentic_trace(metadata, found);
  co_return RAGResult{.answer = std::move(gated),
                      .sources = std::move(found.processed),
                      .metadata = std::move(metadata),
                      .grounding = std::move(gate_report)};
}

async::Task<RAGOrchestrator::Retrieved> RAGOrchestrator::retrieve_with_rewrites(
    std::string query, const RAGQueryOptions& options, Value& rewrites) const {
  for (;;) {
    Retrieved found = co_await plan_and_retrieve(query, options.top_k, options.policy,
                                                 options.tenant, std::nullopt);
    if (!found.processed.empty() || !options_.grounding ||
        static_cast<std::int64_t>(rewrites.size()) >= options_.grounding->max_query_rewrites) {
      co_return found;
    }
    std::optional<std::string> rewritten;
    if (rewriter_) rewritten = co_await rewriter_->rewrite(query);
    if (!rewritten) co_return found;
    rewrites.push_back(*rewritten);
    query = std::move(*rewritten);
  }
}

async::Task<RAGOrchestrator::Retrieved> RAGOrchestrator::agentic_or_base(
    std::string query, std::int64_t top_k, std::optional<planning::SourceSelectionPolicy> policy,
    std::optional<std::string> tenant) const {
  async::CancelMark mark;
  try {
    AgenticRetrievalResult result = co_await options_.agentic->run(
        query, AgenticRunOptions{.top_k = top_k, .policy = policy, .tenant = tenant});
    Retrieved found{.processed = result.candidates, .agentic_trace = std::move(result.trace)};
    found.candidates_by_provider.insert_or_assign("_agentic", std::move(result.candidates));
    co_return found;
  } catch (...) {
    warn("agentic retrieval failed; falling back to base path",
         internal::handled_failure_fields(mark));
  }
  co_return co_await plan_and_retrieve(std::move(query), top_k, std::move(policy),
                                       std::move(tenant), std::nullopt);
}

async::Task<std::vector<CandidatePtr>> RAGOrchestrator::retrieve(std::string query,
                                                                 RAGRetrieveOptions options) const {
  Retrieved found =
      co_await plan_and_retrieve(std::move(query), options.top_k, std::move(options.policy),
                                 std::move(options.tenant), options.budget.value_or(0));
  co_return std::move(found.processed);
}

// `budget`: none leaves the provider plans without one (the query road); 0 stamps the plan's
// own budget; any other value is stamped.
async::Task<RAGOrchestrator::Retrieved> RAGOrchestrator::plan_and_retrieve(
    std::string query, std::int64_t top_k, std::optional<planning::SourceSelectionPolicy> policy,
    std::optional<std::string> tenant, std::optional<std::int64_t> budget) const {
  runtime::planning::query::QueryPlan query_plan = co_await runtime_->plan(query);
  const Value policy_value = policy ? host::to_value(*policy) : Value(nullptr);
  planning::RetrievalExecutionPlan exec_plan = planning::with_tenant(
      co_await runtime_->retrieval(std::move(query_plan), std::move(policy)), tenant);
  std::optional<std::int64_t> stamped;
  if (budget) {
    stamped = *budget != 0 ? *budget : exec_plan.budget;
    exec_plan = planning::with_budget(std::move(exec_plan), stamped);
  }

  Retrieved found;
  if (options_.cache) {
    std::vector<std::string> planned;
    for (const auto& [provider_id, plan] : exec_plan.providers) planned.push_back(provider_id);
    // The planned providers enter the key, so a call whose policy blocks a provider is never
    // served that provider's results cached for another policy.
    RAGCacheRequest request{.top_k = top_k,
                            .policy_hash = rag_policy_hash(policy_value, planned, stamped),
                            .tenant = tenant};
    found.candidates_by_provider = co_await options_.cache->get_or_retrieve(
        query, [this, &exec_plan]() { return retrieve_all(exec_plan); }, std::move(request));
  } else {
    found.candidates_by_provider = co_await retrieve_all(exec_plan);
  }
  found.processed =
      co_await fuse_and_post(found.candidates_by_provider, exec_plan, top_k, std::move(query));
  co_return found;
}

async::Task<CandidatesByProvider> RAGOrchestrator::retrieve_all(
    planning::RetrievalExecutionPlan plan) const {
  co_return co_await internal::retrieve_from_providers(
      registry_, std::move(plan.providers), logging::get_named_logger(LOGGER), " failed; skipping");
}

async::Task<std::vector<CandidatePtr>> RAGOrchestrator::fuse_and_post(
    CandidatesByProvider candidates_by_provider, const planning::RetrievalExecutionPlan& plan,
    std::int64_t top_k, std::string query) const {
  PostRetrievalOptions post_options{.top_k = top_k, .query = std::move(query)};
  if (!options_.fusion) {
    co_return co_await post_->process(std::move(candidates_by_provider), std::move(post_options));
  }
  const std::string strategy = plan.fusion.empty() ? "rrf" : plan.fusion;
  CandidatesByProvider fused;
  fused.insert_or_assign(FUSED_KEY,
                         co_await options_.fusion->fuse(candidates_by_provider, strategy));
  co_return co_await post_->process(std::move(fused), std::move(post_options));
}

async::Task<std::vector<memory::MemoryRecord>> RAGOrchestrator::fetch_memories(
    std::string query) const {
  if (!options_.memory_provider) co_return std::vector<memory::MemoryRecord>{};
  async::CancelMark mark;
  try {
    co_return co_await options_.memory_provider(std::move(query));
  } catch (...) {
    warn("memory provider failed; answering without memories",
         internal::handled_failure_fields(mark));
  }
  co_return std::vector<memory::MemoryRecord>{};
}

async::Task<std::string> RAGOrchestrator::generate(std::string prompt,
                                                   std::string request_id) const {
  contracts::ModelResponse response = co_await model_->execute(
      user_request(std::move(request_id), prompt, generation_temperature()), nullptr, provider_);
  co_return response.text();
}

std::optional<double> RAGOrchestrator::generation_temperature() const {
  if (!options_.grounding) return std::nullopt;
  return options_.grounding->generation_temperature;
}

async::Task<std::pair<std::string, GroundingReport>> RAGOrchestrator::apply_gate(
    std::string query, std::string base_prompt, std::string answer,
    std::vector<CandidatePtr> chunks) const {
  const GroundingPolicy& policy = *options_.grounding;
  const auto chunk_count = static_cast<std::int64_t>(chunks.size());
  for (std::int64_t attempts = 0;; ++attempts) {
    if (is_refusal(answer, policy.refusal_marker)) {
      co_return std::pair{std::move(answer),
                          report(std::nullopt, true, attempts, std::nullopt, "model_refusal")};
    }
    std::optional<CitationCheck> check;
    bool citation_ok = false;
    if (policy.require_citations) {
      check = check_citations(answer, chunk_count);
      citation_ok = check->ok();
    } else {
      citation_ok = !host::unicode::strip(answer).empty();
    }
    std::optional<double> faithfulness;
    if (citation_ok) {
      faithfulness = co_await critic_->score(query, answer, chunks);
      if (!faithfulness) {
        co_return std::pair{std::move(answer), report(std::nullopt, false, attempts, std::nullopt,
                                                      "judge_unavailable")};
      }
      if (*faithfulness >= policy.faithfulness_threshold) {
        co_return std::pair{std::move(answer),
                            report(true, false, attempts, faithfulness, "grounded")};
      }
    }
    if (attempts >= policy.max_regenerations) {
      std::string give_up =
          policy.refusal_marker + GIVE_UP_TEXT + std::to_string(attempts + 1) + " attempt(s).";
      co_return std::pair{std::move(give_up),
                          report(false, true, attempts, faithfulness, "max_regenerations",
                                 check ? check->invalid : std::vector<Citation>{})};
    }
    // Every regeneration starts again from the composed prompt: earlier feedback is not kept.
    const std::string retry_prompt =
        base_prompt + "\n\n" + build_retry_feedback(check, faithfulness, policy, chunk_count);
    answer = co_await generate(retry_prompt, request_id("rag_retry_"));
  }
}

async::Generator<RAGStreamChunk> RAGOrchestrator::stream(std::string query,
                                                         RAGStreamOptions options) const {
  Retrieved found;
  if (options_.agentic) {
    found = co_await agentic_or_base(query, options.top_k, options.policy, options.tenant);
  } else {
    runtime::planning::query::QueryPlan query_plan = co_await runtime_->plan(query);
    planning::RetrievalExecutionPlan exec_plan = planning::with_tenant(
        co_await runtime_->retrieval(std::move(query_plan), options.policy), options.tenant);
    found.candidates_by_provider = co_await retrieve_all(exec_plan);
    found.processed =
        co_await fuse_and_post(found.candidates_by_provider, exec_plan, options.top_k, query);
  }
  const std::vector<CandidatePtr>& sources = found.processed;

  context::AIContext ctx;
  ctx.user_input = query;
  ctx.knowledge.documents.push_back(chunks_document(sources));
  runtime::prompt::PromptBundle bundle = co_await prompt_->execute(context::attributes(ctx));

  auto pieces = model_->stream(user_request(request_id("rag_"), bundle.final_prompt, std::nullopt),
                               nullptr, provider_);
  std::string content;
  while (auto piece = co_await pieces.next()) {
    // The model runtime's closing item carries no text.
    if (piece->delta.empty()) continue;
    content += piece->delta;
    co_yield RAGStreamChunk{.content = content, .delta = piece->delta, .sources = sources};
  }

  Value metadata{{"query", query}, {"providers_used", provider_ids(found.candidates_by_provider)}};
  if (options.grounding) {
    const CitationCheck check = check_citations(content, static_cast<std::int64_t>(sources.size()));
    Value invalid = Value::array();
    for (const Citation& citation : check.invalid) {
      invalid.push_back(citation.number ? Value(*citation.number) : Value(citation.digits));
    }
    metadata["grounding"] =
        Value{{"grounded", check.ok()},
              {"has_citation", check.has_citation},
              {"invalid_citations", std::move(invalid)},
              {"refused", is_refusal(content, options.grounding->refusal_marker)}};
  }
  add_agentic_trace(metadata, found);
  co_yield RAGStreamChunk{.content = std::move(content),
                          .finished = true,
                          .sources = sources,
                          .metadata = std::move(metadata)};
}

}  // namespace korvel::rag
