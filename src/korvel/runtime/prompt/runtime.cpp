#include "korvel/runtime/prompt/runtime.hpp"

#include <exception>
#include <utility>

#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/prompt/components/builtin.hpp"
#include "korvel/runtime/prompt/optimizers/builtin/token.hpp"
#include "korvel/runtime/prompt/transformers/builtin/normalize.hpp"
#include "korvel/runtime/prompt/validators/builtin/empty.hpp"
#include "korvel/runtime/prompt/validators/builtin/token_limit.hpp"

namespace korvel::runtime::prompt {
namespace {

std::shared_ptr<PromptComponentRegistry> builtin_components() {
  auto registry = std::make_shared<PromptComponentRegistry>();
  registry->register_(std::make_shared<SafetyInstructionComponent>());
  registry->register_(std::make_shared<SystemPromptComponent>());
  registry->register_(std::make_shared<DeveloperPromptComponent>());
  registry->register_(std::make_shared<UserPromptComponent>());
  registry->register_(std::make_shared<GroundingRulesComponent>());
  registry->register_(std::make_shared<KnowledgeContextComponent>());
  registry->register_(std::make_shared<MemoryContextComponent>());
  return registry;
}

std::shared_ptr<PromptTransformerRegistry> builtin_transformers() {
  auto registry = std::make_shared<PromptTransformerRegistry>();
  registry->register_(std::make_shared<NormalizeTransformer>());
  return registry;
}

// The budget every execution fits its prompt to.
OptimizationConstraints fixed_constraints() {
  return OptimizationConstraints{
      .max_tokens = 8000,
      .model_context_window = 4000,
      .preserve_components = {"system_prompt", "user_prompt", "grounding_rules"}};
}

}  // namespace

PromptRuntime::PromptRuntime()
    : component_registry_(builtin_components()),
      composer_(component_registry_),
      validator_(
          {std::make_shared<EmptyPromptValidator>(), std::make_shared<TokenLimitValidator>()}),
      transformer_registry_(builtin_transformers()),
      transformer_pipeline_(transformer_registry_),
      optimizer_engine_({std::make_shared<TokenOptimizer>()}) {}

void PromptRuntime::register_component(PromptComponentPtr component) {
  component_registry_->register_(std::move(component));
}

void PromptRuntime::register_transformer(PromptTransformerPtr transformer) {
  transformer_registry_->register_(std::move(transformer));
}

void PromptRuntime::register_validator(PromptValidatorPtr validator) {
  validator_.add_validator(std::move(validator));
}

void PromptRuntime::register_optimizer(PromptOptimizerPtr optimizer) {
  optimizer_engine_.add_optimizer(std::move(optimizer));
}

async::Task<PromptBundle> PromptRuntime::execute(host::AttributeObject runtime_context) {
  double start_ms = host::monotonic_ms();
  PromptContext prompt_context = co_await context_collector_.collect(std::move(runtime_context));
  std::optional<std::string> capability = prompt_context.capability;
  auto [raw_prompt, source_map] = co_await composer_.compose(prompt_context, capability);
  PromptValidationResult validation =
      co_await validator_.validate(raw_prompt.content, prompt_context);
  auto [transformed, transformers_applied] =
      co_await transformer_pipeline_.transform(validation.prompt, prompt_context);
  OptimizationConstraints constraints = fixed_constraints();
  if (estimate_token_count(transformed) > constraints.max_tokens) {
    constraints.preserved_sections = preserved_sections(constraints, prompt_context, transformed);
    constraints.section_separator = composer_.config().separator;
  }
  OptimizationResult optimization =
      co_await optimizer_engine_.optimize(transformed, prompt_context, constraints);
  PromptBundle bundle = bundle_builder_.build(std::move(raw_prompt), std::move(source_map),
                                              prompt_context, std::move(transformers_applied),
                                              std::move(optimization.optimizations_applied));
  bundle.final_prompt = std::move(optimization.prompt);
  bundle.validation_passed = validation.passed;
  for (const auto& warning : validation.warnings()) {
    if (warning.error && !warning.error->empty())
      bundle.validation_warnings.push_back(*warning.error);
  }
  bundle.composition_time_ms = host::monotonic_ms() - start_ms;
  co_return bundle;
}

std::vector<PreservedSection> PromptRuntime::preserved_sections(
    const OptimizationConstraints& constraints, const PromptContext& context,
    const std::string& prompt) const {
  // The sections to keep whole, as they stand in the transformed text: rendered again, and
  // transformed on their own where the composed form no longer appears.
  std::vector<PreservedSection> sections;
  for (const auto& name : constraints.preserve_components) {
    PromptComponentPtr component = component_registry_->get(name);
    if (!component) continue;
    std::optional<PromptSegment> segment;
    try {
      segment = component->render(context);
    } catch (const std::exception&) {
      continue;  // the composer has already dealt with a failing component
    }
    if (!segment || segment->content.empty()) continue;
    std::string text = std::move(segment->content);
    if (prompt.find(text) == std::string::npos) {
      text = transformer_pipeline_.transform_now(std::move(text), context, std::nullopt).first;
      if (text.empty() || prompt.find(text) == std::string::npos) continue;
    }
    sections.push_back({.component = name, .text = std::move(text)});
  }
  return sections;
}

}  // namespace korvel::runtime::prompt
