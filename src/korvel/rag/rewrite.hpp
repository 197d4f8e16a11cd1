// Query rewriting: one language-model call for a better retrieval query after a search did not
// bring back what was needed.
//
// Without feedback the model rewrites the query as a document would phrase it; with feedback
// (what the passages found still lack) it writes one new query for the missing part only. The
// answer is the first non-blank line of the reply, trimmed, or none: when the call fails, the
// reply is blank, or it only repeats the query (ignoring case and surrounding whitespace). The
// query and the feedback go into the prompt verbatim (prompt injection is inherent to asking a
// model about outside text).
//
//   QueryRewriter rewriter(nullptr, provider);
//   std::optional<std::string> better = co_await rewriter.rewrite("X200 warranty");
//   std::optional<std::string> narrower =
//       co_await rewriter.rewrite("X200 warranty", "the warranty period in years");
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/model/interface.hpp"

namespace korvel::rag {

class QueryRewriter {
 public:
  // `model` is held only, for callers that hand the rewriter their model runtime; no rewrite
  // uses it, and it may be null. TypeError "provider must not be null".
  QueryRewriter(std::shared_ptr<runtime::model::ModelRuntimeInterface> model,
                std::shared_ptr<providers::LLMProvider> provider);

  // A new single-line query, or none. One model call (temperature 0.0, at most 1024 tokens); a
  // failure is logged as the warning "query rewrite failed" on "korvel.rag.rewrite" and gives
  // none, also when the call ends in a CancelledError of its own while nobody cancelled the
  // caller; a cancel of the caller passes. Empty `feedback` counts as absent.
  async::Task<std::optional<std::string>> rewrite(std::string query,
                                                  std::optional<std::string> feedback = {});

  // The model runtime given at construction.
  const std::shared_ptr<runtime::model::ModelRuntimeInterface>& model() const noexcept {
    return model_;
  }

 private:
  std::shared_ptr<runtime::model::ModelRuntimeInterface> model_;
  std::shared_ptr<providers::LLMProvider> provider_;
};

}  // namespace korvel::rag
