// The prompt runtime: the one entry point of prompt composition.
//
// `execute` turns a runtime context (an object read by attribute: `system_prompt`,
// `developer_prompt`, `user_input`, `knowledge`, `memory`, `capability`, ...) into a
// `PromptBundle`: it collects a typed context, composes the registered components, validates the
// composed text, transforms it, fits it to 8000 tokens and builds the bundle, whose
// `final_prompt` is the transformed and optimised text. A failed validation is reported in the
// bundle (`validation_passed`), never raised; a required component that fails raises
// `CompositionError`.
//
// Built-ins: the safety, system, developer, user, grounding, knowledge and memory components; the
// empty-prompt and token-limit (8000) validators; the whitespace normaliser; the token optimizer.
//
//   PromptRuntime runtime;
//   runtime.register_component(std::make_shared<RuntimeContextComponent>());
//   PromptBundle bundle = co_await runtime.execute(context::attributes(ai_context));
//   send(bundle.final_prompt);
#pragma once

#include <memory>

#include "korvel/async/task.hpp"
#include "korvel/host/attributes.hpp"
#include "korvel/runtime/prompt/bundle.hpp"
#include "korvel/runtime/prompt/components/registry.hpp"
#include "korvel/runtime/prompt/composer.hpp"
#include "korvel/runtime/prompt/context.hpp"
#include "korvel/runtime/prompt/optimizers/engine.hpp"
#include "korvel/runtime/prompt/transformers/pipeline.hpp"
#include "korvel/runtime/prompt/types.hpp"
#include "korvel/runtime/prompt/validators/engine.hpp"

namespace korvel::runtime::prompt {

class PromptRuntime {
 public:
  PromptRuntime();

  // A component of a registered name replaces it, a built-in included.
  void register_component(PromptComponentPtr component);
  // A transformer of a registered name replaces it ("normalize" included).
  void register_transformer(PromptTransformerPtr transformer);
  // Runs after the validators already present.
  void register_validator(PromptValidatorPtr validator);
  // Takes its place by priority.
  void register_optimizer(PromptOptimizerPtr optimizer);

  // The bundle for `runtime_context` (null: none). Errors of collection and composition pass
  // through unchanged; failing validators, transformers and optimizers are contained by their
  // engines.
  async::Task<PromptBundle> execute(host::AttributeObject runtime_context);

 private:
  std::vector<PreservedSection> preserved_sections(const OptimizationConstraints& constraints,
                                                   const PromptContext& context,
                                                   const std::string& prompt) const;

  std::shared_ptr<PromptComponentRegistry> component_registry_;
  PromptComposer composer_;
  PromptValidatorEngine validator_;
  std::shared_ptr<PromptTransformerRegistry> transformer_registry_;
  PromptTransformerPipeline transformer_pipeline_;
  PromptOptimizerEngine optimizer_engine_;
  BundleBuilder bundle_builder_;
  ContextCollector context_collector_;
};

}  // namespace korvel::runtime::prompt
