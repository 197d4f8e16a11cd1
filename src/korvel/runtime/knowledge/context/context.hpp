// The knowledge context handed to an agent, built from one retrieval result: a document map per
// chunk that fits the budget, a citation map per such chunk that carries a citation, the
// distinct sources used, and the tokens used.
//
// Budget rule: the builder walks the chunks in order and stops at the first one that does not
// fit (unlike the packager's first fit, packaging.hpp). A chunk's estimate is its code points
// / 4, at least 1. With a session the build is tracked there as one retrieval.
//
//   DefaultKnowledgeContextBuilder builder;
//   KnowledgeContextOutput built =
//       co_await builder.build(retrieval_result, "inline", 4000, session);
//   built.documents;        // {"id", "content", "source_id", "source_title", "chunk_index",
//                           //  "score", "metadata"} per chunk taken
//   built.total_tokens;     // also added to the session's tokens used
#pragma once

#include <any>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/context/session.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge::context {

struct KnowledgeContextOutput {
  std::vector<Value> documents{};           // one map per chunk taken, in result order
  std::vector<Value> citations{};           // one map per chunk taken that has a citation
  std::vector<std::string> sources_used{};  // distinct, first-appearance order
  std::int64_t total_tokens = 0;
  Value metadata = Value::object();  // "strategy_used", "reranker_used", "query"
};
BOOST_DESCRIBE_STRUCT(KnowledgeContextOutput, (),
                      (documents, citations, sources_used, total_tokens, metadata))
KORVEL_RECORD_EQUALITY(KnowledgeContextOutput)

class KnowledgeContextBuilder {
 public:
  virtual ~KnowledgeContextBuilder() = default;
  // The context of `retrieval_result` within `budget` tokens, each citation map carrying
  // `citation_format`; tracked in `session` when one is given. `retrieval_result` must stay
  // valid until the build completes (await it at once).
  async::Task<KnowledgeContextOutput> build(
      const contracts::KnowledgeRetrievalResult& retrieval_result, std::string citation_format,
      std::int64_t budget, std::shared_ptr<KnowledgeSession> session = nullptr) {
    return do_build(retrieval_result, std::move(citation_format), budget, std::move(session));
  }

 protected:
  virtual async::Task<KnowledgeContextOutput> do_build(
      const contracts::KnowledgeRetrievalResult& retrieval_result, std::string citation_format,
      std::int64_t budget, std::shared_ptr<KnowledgeSession> session) = 0;
};

// Stops at the first chunk that does not fit; raises nothing of its own. What the session's
// `track_retrieval` raises reaches the caller.
class DefaultKnowledgeContextBuilder : public KnowledgeContextBuilder {
 public:
  // `citation_formatter` is only held (owners pass their citation collaborator).
  explicit DefaultKnowledgeContextBuilder(std::any citation_formatter = {})
      : citation_formatter_(std::move(citation_formatter)) {}
  const std::any& citation_formatter() const noexcept { return citation_formatter_; }

 protected:
  async::Task<KnowledgeContextOutput> do_build(
      const contracts::KnowledgeRetrievalResult& retrieval_result, std::string citation_format,
      std::int64_t budget, std::shared_ptr<KnowledgeSession> session) override;
  // The tokens of `chunks`: per chunk its code points / 4, at least 1. A derived builder may
  // count otherwise; the build budgets through this.
  virtual std::int64_t estimate_tokens(std::span<const contracts::KnowledgeChunk> chunks) const;

 private:
  std::any citation_formatter_;
};

}  // namespace korvel::runtime::knowledge::context
