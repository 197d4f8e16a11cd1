#include "korvel/rag/agentic.hpp"

#include <utility>
#include <variant>

#include "korvel/async/cancelling.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/rag/internal/provider_calls.hpp"
#include "korvel/rag/internal/replies.hpp"
#include "korvel/runtime/planning/retrieval/models.hpp"

namespace korvel::rag {

namespace {

namespace planning = runtime::planning;

constexpr const char* LOGGER = "korvel.rag.agentic";
constexpr const char* KEY_SEPARATOR = "::";
constexpr const char* FUSED_KEY = "_fused";

void warn(std::string message, Value fields) {
  logging::get_named_logger(LOGGER)->warning(std::move(message), std::move(fields));
}

template <class T>
std::shared_ptr<T> required(std::shared_ptr<T> collaborator, const char* role) {
  if (!collaborator) throw TypeError(std::string(role) + " must not be null");
  return collaborator;
}

Value grade_entry(const GradeResult& grade) {
  return Value{{"score", grade.score}, {"sufficient", grade.sufficient}, {"reason", grade.reason}};
}

// The ordered, case-insensitively distinct query texts, each kept trimmed in its first spelling.
class QuerySet {
 public:
  void add(std::string_view text) {
    std::string stripped = host::unicode::strip(text);
    if (stripped.empty()) return;
    if (!taken_.insert(host::unicode::lower(stripped)).second) return;
    texts_.push_back(std::move(stripped));
  }
  std::vector<std::string> take(std::int64_t limit) && {
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (texts_.size() > keep) texts_.resize(keep);
    return std::move(texts_);
  }

 private:
  std::vector<std::string> texts_;
  host::TextHashSet taken_;
};

}  // namespace

AgenticRetrieval::AgenticRetrieval(std::shared_ptr<planning::RAGPlanningRuntime> runtime,
                                   std::shared_ptr<interfaces::rag::RetrievalRegistry> registry,
                                   std::shared_ptr<FusionEngine> fusion,
                                   std::shared_ptr<PostRetrievalPipeline> post,
                                   std::shared_ptr<planning::query::QueryPlanner> planner,
                                   AgenticRetrievalOptions options)
    : runtime_(required(std::move(runtime), "runtime")),
      registry_(required(std::move(registry), "registry")),
      fusion_(required(std::move(fusion), "fusion")),
      post_(required(std::move(post), "post")),
      planner_(required(std::move(planner), "planner")),
      options_(std::move(options)) {
  for (const auto& expander : options_.expanders) required(expander, "expander");
}

async::Task<AgenticRetrievalResult> AgenticRetrieval::run(std::string query,
                                                          AgenticRunOptions options) const {
  const planning::query::QueryPlan plan = co_await planner_->plan(query);
  std::vector<std::string> base = plan.sub_queries;
  if (base.empty()) base.push_back(plan.rewritten);

  std::vector<std::string> queries = co_await build_query_set(std::move(base));
  CandidatesByProvider by_key = co_await fan_out(std::move(queries), options);
  std::vector<CandidatePtr> processed = co_await fuse_post(by_key, options.top_k, query);
  GradeResult current = co_await grade(query, processed);

  Value iterations = Value::array({grade_entry(current)});
  for (std::int64_t round = 0; options_.grader && options_.rewriter && !current.sufficient &&
                               round < options_.max_iterations;
       ++round) {
    std::optional<std::string> corrective =
        co_await options_.rewriter->rewrite(query, current.reason);
    if (!corrective || corrective->empty()) break;
    CandidatesByProvider more = co_await fan_out({*corrective}, options);
    for (auto& [key, list] : more) by_key.insert_or_assign(key, std::move(list));
    processed = co_await fuse_post(by_key, options.top_k, query);
    current = co_await grade(query, processed);
    Value entry{{"corrective", *corrective}};
    entry.update(grade_entry(current));
    iterations.push_back(std::move(entry));
  }

  Value keys = Value::array();
  for (const auto& [key, list] : by_key) keys.push_back(key);
  Value trace = Value::object();
  trace["planner"] = plan.metadata.contains("planner") ? plan.metadata["planner"] : Value(nullptr);
  trace["iterations"] = std::move(iterations);
  trace["queries"] = std::move(keys);
  co_return AgenticRetrievalResult{.candidates = std::move(processed), .trace = std::move(trace)};
}

async::Task<std::vector<std::string>> AgenticRetrieval::build_query_set(
    std::vector<std::string> base) const {
  QuerySet set;
  for (const std::string& entry : base) set.add(entry);
  // Every expander sees every base entry as given; the cut comes last, so variants go first.
  for (const std::string& entry : base) {
    for (const auto& expander : options_.expanders) {
      std::vector<std::string> variants;
      async::CancelMark mark;
      try {
        variants = co_await expander->expand(entry);
      } catch (...) {
        warn("expander failed; skipping", internal::handled_failure_fields(mark));
        continue;
      }
      for (const std::string& variant : variants) set.add(variant);
    }
  }
  co_return std::move(set).take(options_.max_queries);
}

async::Task<CandidatesByProvider> AgenticRetrieval::fan_out(std::vector<std::string> queries,
                                                            AgenticRunOptions options) const {
  std::vector<async::Task<CandidatesByProvider>> retrievals;
  retrievals.reserve(queries.size());
  for (const std::string& text : queries) retrievals.push_back(retrieve_one(text, options));
  async::CancelMark mark;
  auto outcomes = co_await async::gather_settled(std::move(retrievals));

  CandidatesByProvider by_key;
  for (std::size_t at = 0; at < queries.size(); ++at) {
    if (auto* failure = std::get_if<std::exception_ptr>(&outcomes[at])) {
      warn("fan-out retrieval failed for query " + host::repr_string(queries[at]) + "; skipping",
           internal::collected_failure_fields(*failure, mark));
      continue;
    }
    for (auto& [provider_id, list] : std::get<0>(outcomes[at])) {
      by_key.insert_or_assign(queries[at] + KEY_SEPARATOR + provider_id, std::move(list));
    }
  }
  co_return by_key;
}

async::Task<CandidatesByProvider> AgenticRetrieval::retrieve_one(std::string query_text,
                                                                 AgenticRunOptions options) const {
  planning::query::QueryPlan plan{.original = query_text,
                                  .rewritten = query_text,
                                  .intent = planning::query::IntentType::SEARCH};
  planning::retrieval::RetrievalExecutionPlan execution = planning::retrieval::with_tenant(
      co_await runtime_->retrieval(std::move(plan), options.policy), options.tenant);
  co_return co_await internal::retrieve_from_providers(
      registry_, std::move(execution.providers), logging::get_named_logger(LOGGER),
      " failed for query " + host::repr_string(query_text) + "; skipping");
}

async::Task<std::vector<CandidatePtr>> AgenticRetrieval::fuse_post(
    const CandidatesByProvider& by_key, std::int64_t top_k, const std::string& query) const {
  if (by_key.empty()) co_return std::vector<CandidatePtr>{};
  std::vector<CandidatePtr> fused = co_await fusion_->fuse(by_key, "rrf");
  CandidatesByProvider one;
  one.insert_or_assign(FUSED_KEY, std::move(fused));
  co_return co_await post_->process(std::move(one), {.top_k = top_k, .query = query});
}

async::Task<GradeResult> AgenticRetrieval::grade(std::string query,
                                                 std::vector<CandidatePtr> processed) const {
  if (!options_.grader)
    co_return GradeResult{.score = 1.0, .sufficient = true, .reason = "no_grader"};
  async::CancelMark mark;
  try {
    co_return co_await options_.grader->grade(std::move(query), std::move(processed));
  } catch (...) {
    warn("relevance grader raised; treating as sufficient", internal::handled_failure_fields(mark));
  }
  co_return GradeResult{.score = 1.0, .sufficient = true, .reason = "grader_error"};
}

}  // namespace korvel::rag
