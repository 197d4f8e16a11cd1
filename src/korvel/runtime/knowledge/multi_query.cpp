#include "korvel/runtime/knowledge/multi_query.hpp"

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/internal/error_fields.hpp"
#include "korvel/runtime/knowledge/rephrasings.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {

using contracts::RetrievalCandidate;

namespace {

constexpr const char* LOGGER = "korvel.runtime.knowledge.multi_query";

}  // namespace

MultiQueryRetriever::MultiQueryRetriever(std::shared_ptr<KnowledgeRetriever> base,
                                         std::shared_ptr<providers::LLMProvider> provider,
                                         MultiQueryOptions options)
    : base_(std::move(base)),
      provider_(std::move(provider)),
      num_queries_(options.num_queries),
      embedder_(std::move(options.embedder)),
      prompt_template_(options.prompt_template && !options.prompt_template->empty()
                           ? std::move(*options.prompt_template)
                           : std::string(MULTI_QUERY_PROMPT)),
      name_(std::move(options.name)) {
  internal::check_count(num_queries_, "num_queries");
  // Fill the template once with stand-ins so a bad one is refused here, not per search.
  try {
    host::format_template(prompt_template_, Value{{"n", 0}, {"query", ""}});
  } catch (const KeyError& error) {
    throw ValueError(std::string("prompt template names an unknown field: ") + error.what());
  }
}

async::Task<std::vector<std::string>> MultiQueryRetriever::generate_queries(std::string query) {
  const std::string prompt =
      host::format_template(prompt_template_, Value{{"n", num_queries_}, {"query", query}});
  std::string reply;
  bool failed = false;
  try {
    reply = co_await provider_->conversation(
        providers::MessageList{core::Message{.role = "user", .content = prompt}});
  } catch (const std::exception& error) {
    logging::get_named_logger(LOGGER)->warning(
        "multi-query generation failed; using original query only", internal::error_fields(error));
    failed = true;
  }
  if (failed) co_return std::vector<std::string>{};
  co_return read_rephrasings(reply, query, num_queries_,
                             [](std::string_view text) { return std::string(text); });
}

async::Task<std::vector<RetrievalCandidate>> MultiQueryRetriever::do_retrieve(
    std::string query, std::optional<std::vector<double>> embedding,
    std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
    double similarity_threshold, std::optional<Value> filters, std::optional<std::string> tenant) {
  internal::check_count(max_chunks, "max_chunks");
  std::vector<std::pair<std::string, std::optional<std::vector<double>>>> queries{
      {query, embedding}};
  for (std::string& rephrasing : co_await generate_queries(query)) {
    std::optional<std::vector<double>> vector = embedding;
    if (embedder_) {
      try {
        vector = co_await embedder_->embed(rephrasing);
      } catch (const std::exception& error) {
        logging::get_named_logger(LOGGER)->warning("embedding variant " +
                                                       host::repr(Value(rephrasing)) +
                                                       " failed; reusing original vector",
                                                   internal::error_fields(error));
        vector = embedding;
      }
    }
    queries.emplace_back(std::move(rephrasing), std::move(vector));
  }
  host::OrderedMap<std::string, RetrievalCandidate> best;
  for (auto& [text, vector] : queries) {
    for (RetrievalCandidate& candidate : co_await base_->retrieve(
             text, vector, sources, max_chunks, similarity_threshold, filters, tenant)) {
      RetrievalCandidate* held = best.get(candidate.chunk->id);
      if (held == nullptr) {
        best.insert_or_assign(candidate.chunk->id, std::move(candidate));
      } else if (candidate.score > held->score) {
        *held = std::move(candidate);
      }
    }
  }
  std::vector<RetrievalCandidate> merged;
  merged.reserve(best.size());
  for (auto& [id, candidate] : best) merged.push_back(std::move(candidate));
  internal::sort_by_score(merged);
  internal::keep_first(merged, max_chunks);
  co_return merged;
}

}  // namespace korvel::runtime::knowledge
