#include "korvel/runtime/knowledge/policies/retrieval.hpp"

namespace korvel::runtime::knowledge::policies {

const RetrievalPolicy RETRIEVAL_POLICY_DEFAULT{};

const RetrievalPolicy RETRIEVAL_POLICY_FAST{.default_strategy = "keyword",
                                            .enable_multi_strategy = false,
                                            .rerank = {.enabled = false},
                                            .budget = 2000,
                                            .timeout_ms = 5000.0};

const RetrievalPolicy RETRIEVAL_POLICY_THOROUGH{
    .default_strategy = "hybrid",
    .enable_multi_strategy = true,
    .fusion = {.strategy = "weighted"},
    .rerank = {.enabled = true, .strategy = "cross_encoder"},
    .budget = 8000,
    .timeout_ms = 60000.0};

}  // namespace korvel::runtime::knowledge::policies
