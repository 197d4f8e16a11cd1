// Query expansion: further query texts from one language-model call, to raise retrieval recall.
//
// `MultiQueryExpander` asks for `num_queries` rephrasings, one per reply line (list markers
// removed); `HyDEExpander` for a short passage that would answer the question, used whole as a
// query; `StepBackExpander` for one more general question whose answer gives background. An
// expander never answers the query itself (case and surrounding whitespace aside) nor a text
// twice; a failed call (a CancelledError it raised while nobody cancelled the caller included) is
// logged as a warning on "korvel.rag.expansion" and answers no texts; a cancel of the caller
// passes. The query goes into the prompt verbatim (prompt injection is inherent to
// asking a model about outside text).
//
//   MultiQueryExpander rephrase(provider, {.num_queries = 2});
//   std::vector<std::string> more = co_await rephrase.expand("X200 warranty");
//   std::shared_ptr<QueryExpander> background = std::make_shared<StepBackExpander>(provider);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::rag {

class QueryExpander {
 public:
  virtual ~QueryExpander() = default;
  // Texts to query besides `query`, possibly none; never raises for a failed model call.
  virtual async::Task<std::vector<std::string>> expand(std::string query) = 0;
};

struct MultiQueryExpanderOptions {
  // How many rephrasings to ask for and keep at most; 0 or less asks nothing.
  std::int64_t num_queries = 3;
};

class MultiQueryExpander : public QueryExpander {
 public:
  // TypeError "provider must not be null".
  explicit MultiQueryExpander(std::shared_ptr<providers::LLMProvider> provider,
                              MultiQueryExpanderOptions options = {});
  // At most `num_queries` rephrasings in reply order; warning "multi-query expansion failed".
  async::Task<std::vector<std::string>> expand(std::string query) override;

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
  std::int64_t num_queries_;
};

class HyDEExpander : public QueryExpander {
 public:
  // TypeError "provider must not be null".
  explicit HyDEExpander(std::shared_ptr<providers::LLMProvider> provider);
  // The passage, trimmed, inner line breaks kept; warning "HyDE expansion failed".
  async::Task<std::vector<std::string>> expand(std::string query) override;

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
};

class StepBackExpander : public QueryExpander {
 public:
  // TypeError "provider must not be null".
  explicit StepBackExpander(std::shared_ptr<providers::LLMProvider> provider);
  // The first non-blank line of the reply, trimmed; warning "step-back expansion failed".
  async::Task<std::vector<std::string>> expand(std::string query) override;

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
};

}  // namespace korvel::rag
