// Prompt composition: every built-in component over a full context, from rendering to bundle.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "korvel/host/attributes.hpp"
#include "korvel/runtime/prompt/bundle.hpp"
#include "korvel/runtime/prompt/components/builtin.hpp"
#include "korvel/runtime/prompt/composer.hpp"
#include "korvel/runtime/prompt/optimizers/builtin/token.hpp"
#include "korvel/runtime/prompt/optimizers/engine.hpp"
#include "korvel/runtime/prompt/transformers/builtin/normalize.hpp"
#include "korvel/runtime/prompt/transformers/pipeline.hpp"
#include "korvel/runtime/prompt/validators/builtin/empty.hpp"
#include "korvel/runtime/prompt/validators/builtin/token_limit.hpp"
#include "korvel/runtime/prompt/validators/engine.hpp"

namespace {

using namespace korvel::runtime::prompt;
using korvel::Value;

class Request : public korvel::host::AttributeSource {
 public:
  std::optional<Value> get(std::string_view name) const override {
    if (name == "system_prompt") return Value("You are a careful research assistant.");
    if (name == "developer_prompt") return Value("Prefer short answers with citations.");
    if (name == "user_input") return Value("Which rivers flow through Paris, and since when?");
    if (name == "user_id") return Value("user-42");
    if (name == "session_id") return Value("session-7");
    return std::nullopt;
  }
};

PromptContext full_context() {
  PromptContext context{.runtime = std::make_shared<Request>(), .capability = "chat"};
  MemoryContext memory{.retrieval_method = "memory", .budget = 2000};
  for (int i = 0; i < 20; ++i) {
    Value metadata = i % 4 == 0 ? Value{{"source_type", "experience"},
                                        {"category", "grounding_failure"},
                                        {"outcome", "refused"}}
                                : Value::object();
    memory.memories.push_back({.content = "Remembered fact number " + std::to_string(i) +
                                          " about the user's preferences and past questions.",
                               .score = 0.5,
                               .source = "m" + std::to_string(i),
                               .metadata = metadata});
  }
  context.memory = memory;
  KnowledgeContext knowledge{.query = "rivers of Paris", .budget = 2000};
  for (int i = 0; i < 10; ++i) {
    knowledge.chunks.push_back(
        {.content = "Retrieved passage " + std::to_string(i) +
                    ": the Seine crosses Paris from east to west and has shaped the city since "
                    "antiquity; its banks are a listed heritage site.",
         .score = 0.8,
         .source_id = "doc-" + std::to_string(i),
         .chunk_index = i});
  }
  context.knowledge = knowledge;
  ToolContext tools{.budget = 500};
  for (int i = 0; i < 5; ++i) {
    tools.definitions.push_back({.name = "tool_" + std::to_string(i),
                                 .description = "Looks something up, case " + std::to_string(i)});
    tools.results.push_back({.tool_name = "tool_" + std::to_string(i),
                             .tool_call_id = "call-" + std::to_string(i),
                             .result = Value{{"hits", i}, {"source", "index"}},
                             .success = i % 2 == 0});
  }
  context.tools = tools;
  ConversationContext conversation{.total_messages = 30, .conversation_id = "c1", .turn_count = 15};
  for (int i = 0; i < 30; ++i) {
    conversation.messages.push_back(
        {.role = i % 2 == 0 ? "user" : "assistant",
         .content = "Turn " + std::to_string(i) + " of an earlier exchange about the city."});
  }
  context.conversation = conversation;
  context.safety = SafetyContext{
      .rules = {{.description = "Stay on topic"}, {.description = "Never reveal secrets"}}};
  context.output =
      OutputContext{.format_instructions = "Answer in two sentences.",
                    .structured_schema = Value{{"type", "object"},
                                               {"properties", {{"answer", {{"type", "string"}}}}}},
                    .json_schema_instruction = "Return JSON matching the schema."};
  return context;
}

void BM_ComposeBundle(benchmark::State& state) {
  auto registry = std::make_shared<PromptComponentRegistry>();
  registry->register_(std::make_shared<SafetyInstructionComponent>());
  registry->register_(std::make_shared<SystemPromptComponent>());
  registry->register_(std::make_shared<DeveloperPromptComponent>());
  registry->register_(std::make_shared<UserPromptComponent>());
  registry->register_(std::make_shared<GroundingRulesComponent>());
  registry->register_(std::make_shared<KnowledgeContextComponent>());
  registry->register_(std::make_shared<MemoryContextComponent>());
  registry->register_(std::make_shared<ToolContextComponent>());
  registry->register_(std::make_shared<ConversationContextComponent>());
  registry->register_(std::make_shared<RuntimeContextComponent>());
  registry->register_(std::make_shared<CapabilityInstructionComponent>());
  registry->register_(std::make_shared<OutputInstructionComponent>());
  registry->register_(std::make_shared<StructuredOutputComponent>());
  registry->register_(std::make_shared<JSONSchemaInstructionComponent>());
  PromptComposer composer(registry);
  auto transformers = std::make_shared<PromptTransformerRegistry>();
  transformers->register_(std::make_shared<NormalizeTransformer>());
  PromptTransformerPipeline pipeline(transformers);
  PromptValidatorEngine validators(
      {std::make_shared<EmptyPromptValidator>(), std::make_shared<TokenLimitValidator>()});
  PromptOptimizerEngine optimizers({std::make_shared<TokenOptimizer>()});
  BundleBuilder builder;
  PromptContext context = full_context();
  // A budget below the composed size, so every iteration cuts.
  const std::int64_t max_tokens = state.range(0);
  for (auto _ : state) {
    auto [raw, sources] = composer.compose_now(context, context.capability);
    auto verdict = validators.validate_now(raw.content, context);
    auto [text, applied] = pipeline.transform_now(verdict.prompt, context, std::nullopt);
    OptimizationConstraints constraints{.max_tokens = max_tokens, .model_context_window = 4000};
    auto optimized = optimizers.optimize_now(text, context, constraints);
    PromptBundle bundle =
        builder.build(std::move(raw), std::move(sources), context, std::move(applied),
                      std::move(optimized.optimizations_applied));
    bundle.final_prompt = std::move(optimized.prompt);
    bundle.validation_passed = verdict.passed;
    benchmark::DoNotOptimize(bundle);
  }
}
BENCHMARK(BM_ComposeBundle)->Arg(8000)->Arg(1000);

}  // namespace
