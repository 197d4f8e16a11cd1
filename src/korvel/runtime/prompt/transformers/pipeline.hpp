// The transformers of one owner and the pipeline that runs them.
//
// The registry keeps transformers by name (a name registered again is replaced in place) and
// lists them by ascending priority, equal priorities in name order of first registration. The
// pipeline runs each candidate whose `should_apply` accepts the context on the text the one
// before left, and reports the names of those that changed it. A transformer whose `transform`
// fails is skipped with a warning on "korvel.runtime.prompt.transformers.pipeline"; a failing
// `should_apply` fails the run.
//
//   auto registry = std::make_shared<PromptTransformerRegistry>();
//   registry->register_(std::make_shared<NormalizeTransformer>());
//   PromptTransformerPipeline pipeline(registry);
//   auto [text, applied] = co_await pipeline.transform(prompt, context);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/prompt/transformers/base.hpp"

namespace korvel::runtime::prompt {

using PromptTransformerPtr = std::shared_ptr<PromptTransformer>;

class PromptTransformerRegistry {
 public:
  void register_(PromptTransformerPtr transformer);
  // An absent name is ignored.
  void unregister(std::string_view name);
  // A new list by ascending priority (stable).
  std::vector<PromptTransformerPtr> all() const;
  // `all`, keeping those whose capabilities are absent or hold `capability` exactly (an empty
  // list never matches here).
  std::vector<PromptTransformerPtr> list_for_capability(std::string_view capability) const;

 private:
  host::OrderedMap<std::string, PromptTransformerPtr> transformers_;
};

class PromptTransformerPipeline {
 public:
  explicit PromptTransformerPipeline(std::shared_ptr<PromptTransformerRegistry> registry);

  // The text after every applicable transformer and the names of those that changed it. Never
  // suspends; the caller awaits it at once (`prompt` and `context` are borrowed).
  async::Task<std::pair<std::string, std::vector<std::string>>> transform(
      const std::string& prompt, const PromptContext& context,
      std::optional<std::string> capability = std::nullopt) const;

  std::pair<std::string, std::vector<std::string>> transform_now(
      std::string prompt, const PromptContext& context,
      const std::optional<std::string>& capability) const;

 private:
  std::shared_ptr<PromptTransformerRegistry> registry_;
};

}  // namespace korvel::runtime::prompt
