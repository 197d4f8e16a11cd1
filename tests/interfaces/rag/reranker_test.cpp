#include "korvel/interfaces/rag/reranker.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

#include "interfaces/rag/candidates.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/local_models/text_encoder.hpp"
#include "korvel/interfaces/rag/rerankers/cross_encoder.hpp"
#include "korvel/interfaces/rag/rerankers/keyword.hpp"
#include "korvel/interfaces/rag/rerankers/rrf.hpp"

namespace korvel::interfaces::rag {
namespace {

using namespace test;

// Every reranker keeps the contract's cut and leaves the caller's list as it was.
TEST(RagReranker, EveryRerankerCutsToTopKAndLeavesTheCallersListAlone) {
  infrastructure::local_models::set_runtime_probe([] { return false; });
  const std::function<std::shared_ptr<Reranker>()> makers[] = {
      [] { return std::make_shared<RRFReranker>(); },
      [] { return std::make_shared<KeywordReranker>(); },
      [] { return std::make_shared<CrossEncoderReranker>(); }};
  for (const auto& make : makers) {
    const std::shared_ptr<Reranker> reranker = make();
    const Reranker& shown = *reranker;
    SCOPED_TRACE(typeid(shown).name());
    const List input = candidates({"gamma", "alpha beta", "alpha"});
    const List before = input;
    EXPECT_TRUE(rerank(*reranker, "alpha beta", {}, 5).empty());
    EXPECT_TRUE(rerank(*reranker, "alpha beta", input, 0).empty());
    EXPECT_EQ(rerank(*reranker, "alpha beta", input, 2).size(), 2u);
    EXPECT_EQ(rerank(*reranker, "alpha beta", input, 9).size(), 3u);
    EXPECT_EQ(input, before);  // the same records, in the same order
    EXPECT_THROW(rerank(*reranker, "alpha", input, -1), ValueError);
    EXPECT_THROW(rerank(*reranker, "alpha", {input[0], nullptr}, 1), TypeError);
  }
  infrastructure::local_models::set_runtime_probe({});
}

}  // namespace
}  // namespace korvel::interfaces::rag
