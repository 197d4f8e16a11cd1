// Components that cannot work without a collaborator refuse a null one where it is handed over.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/audit.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/experience.hpp"
#include "korvel/memory/export.hpp"
#include "korvel/memory/gc.hpp"
#include "korvel/memory/planner.hpp"
#include "korvel/memory/quota.hpp"
#include "korvel/memory/reindex.hpp"
#include "korvel/memory/reranker.hpp"
#include "korvel/memory/strategy.hpp"

namespace korvel::memory {
namespace {

TEST(RequiredCollaborators, NullIsATypeErrorNamingTheRole) {
  auto store = std::make_shared<backend::InMemoryBackend>();
  auto reads = std::make_shared<MemoryReadRepository>(store);
  auto writes = std::make_shared<MemoryWriteRepository>(store);
  auto embedder = std::make_shared<embedding::TFIDFEmbedding>();

  struct Case {
    const char* component;
    std::function<void()> build;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SemanticStrategy", [] { strategy::SemanticStrategy s(nullptr); },
       "embedding_provider must not be null"},
      {"HybridStrategy", [] { strategy::HybridStrategy s(nullptr); },
       "embedding_provider must not be null"},
      {"RRFStrategy", [] { strategy::RRFStrategy s(nullptr); },
       "embedding_provider must not be null"},
      {"EmbeddingReranker", [] { reranker::EmbeddingReranker r(nullptr); },
       "provider must not be null"},
      {"CrossEncoderReranker",
       [] {
         reranker::CrossEncoderReranker r(
             std::shared_ptr<infrastructure::local_models::PairScorer>{});
       },
       "model must not be null"},
      {"LLMReranker", [] { reranker::LLMReranker r(nullptr); }, "provider must not be null"},
      {"LLMPlanner", [] { LLMPlanner p(nullptr); }, "provider must not be null"},
      {"QuotaEnforcer", [] { QuotaEnforcer q(nullptr); }, "read_repo must not be null"},
      {"ExperienceLog", [] { ExperienceLog l(nullptr); }, "runtime must not be null"},
      {"MemoryExporter", [] { MemoryExporter e(nullptr); }, "read_repo must not be null"},
      {"MemoryAuditor", [] { MemoryAuditor a(nullptr); }, "read_repo must not be null"},
      {"GarbageCollector", [] { GarbageCollector g(nullptr); }, "backend must not be null"},
      {"EmbeddingReindexer read_repo", [&] { EmbeddingReindexer r(nullptr, writes, embedder); },
       "read_repo must not be null"},
      {"EmbeddingReindexer write_repo", [&] { EmbeddingReindexer r(reads, nullptr, embedder); },
       "write_repo must not be null"},
      {"EmbeddingReindexer embedder", [&] { EmbeddingReindexer r(reads, writes, nullptr); },
       "embedder must not be null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    try {
      c.build();
      ADD_FAILURE() << "a null collaborator was accepted";
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(RequiredCollaborators, RegisteringANullRerankerKeepsTheEarlierOne) {
  auto keyword = std::make_shared<reranker::KeywordReranker>();
  reranker::RerankerFactory::register_(StrategyType::SEMANTIC, keyword);
  EXPECT_THROW(reranker::RerankerFactory::register_(StrategyType::SEMANTIC, nullptr), TypeError);
  EXPECT_EQ(reranker::RerankerFactory::resolve({.strategy = StrategyType::SEMANTIC}), keyword);
  reranker::RerankerFactory::clear();
}

}  // namespace
}  // namespace korvel::memory
