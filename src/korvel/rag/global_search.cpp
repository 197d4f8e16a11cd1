#include "korvel/rag/global_search.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <variant>

#include "korvel/async/gather.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/internal/ranking.hpp"
#include "korvel/rag/internal/replies.hpp"

namespace korvel::rag {

namespace {

using runtime::knowledge::community::Community;
using runtime::knowledge::community::CommunityReport;

constexpr const char* LOGGER = "korvel.rag.global_search";

constexpr std::string_view MAP_PROMPT =
    "You are answering a query using ONLY the community report below. Give a short partial "
    "answer from this report and rate its helpfulness to the query (SCORE 0-100). Return ONLY "
    "JSON: {{\"answer\":\"...\",\"score\":<0-100>}}.\n"
    "\n"
    "Query: {query}\n"
    "\n"
    "Community report:\n"
    "{report}";
constexpr std::string_view REDUCE_PROMPT =
    "Synthesize a single comprehensive answer to the query from these ranked partial answers "
    "(each prefixed by its score). Use only their content.\n"
    "\n"
    "Query: {query}\n"
    "\n"
    "Partial answers:\n"
    "{partials}";

// A report's partial answer and its helpfulness, 0 to 100.
struct MapOutcome {
  std::string answer{};
  double score = 0.0;
};

struct ScoredEntry {
  const CommunityReport* report = nullptr;
  std::string answer{};
  double score = 0.0;
};

std::string answer_text(const Value& object) {
  auto found = object.find("answer");
  if (found == object.end() || found->is_null()) return {};
  return host::str_form(*found);
}

// The helpfulness a reply states, before clamping.
double raw_score(const Value& object) {
  auto found = object.find("score");
  if (found == object.end()) return 0.0;
  try {
    return host::py_float(*found);
  } catch (const std::exception&) {
    // Not a number as a whole ("85%", "Score: 85", a list): the first number written in it.
  }
  std::optional<internal::FirstNumber> number = internal::first_number(host::str_form(*found));
  return number ? number->value : 0.0;
}

// 0 to 100; a score that is not a number counts as the top of the range.
double clamped(double score) {
  const double capped = std::isnan(score) ? 100.0 : std::min(100.0, score);
  return std::max(0.0, capped);
}

MapOutcome outcome_of(const std::string& reply, const host::JsonLoadOptions& caps) {
  Value object;
  try {
    object = host::json_loads(reply, caps);
  } catch (const std::exception&) {
    return {};
  }
  if (!object.is_object()) return {};
  return {.answer = answer_text(object), .score = clamped(raw_score(object))};
}

async::Task<MapOutcome> map_one(std::shared_ptr<providers::LLMProvider> provider, std::string query,
                                CommunityReport report, host::JsonLoadOptions caps) {
  const std::string prompt = host::format_template(
      MAP_PROMPT, Value{{"query", query}, {"report", report.title + "\n" + report.summary}});
  const std::string reply = co_await provider->complete(prompt);
  co_return outcome_of(reply, caps);
}

std::string partials_text(const std::vector<ScoredEntry>& top) {
  std::string text;
  for (const ScoredEntry& entry : top) {
    if (!text.empty()) text += "\n";
    text += "[" + host::percent_format("%.0f", {entry.score}) + "] " + entry.answer;
  }
  return text;
}

bool blank(std::string_view text) { return host::unicode::strip(text).empty(); }

async::Task<std::string> reduce(std::shared_ptr<providers::LLMProvider> provider, std::string query,
                                const std::vector<ScoredEntry>& top) {
  std::string reply;
  async::CancelMark mark;
  try {
    const std::string prompt = host::format_template(
        REDUCE_PROMPT, Value{{"query", query}, {"partials", partials_text(top)}});
    reply = co_await provider->complete(prompt);
  } catch (...) {
    logging::get_named_logger(LOGGER)->warning("global reduce failed; using best partial",
                                               internal::handled_failure_fields(mark));
    co_return top.front().answer;
  }
  if (blank(reply)) co_return top.front().answer;
  co_return reply;
}

void check_cap(std::int64_t cap, std::string_view name) {
  if (cap < 0) {
    throw ValueError(std::string(name) + " must be non-negative, got " + std::to_string(cap));
  }
}

}  // namespace

GlobalSearchEngine::GlobalSearchEngine(
    std::shared_ptr<providers::LLMProvider> provider,
    std::shared_ptr<runtime::knowledge::community::CommunityStore> community_store,
    GlobalSearchOptions options)
    : provider_(host::not_null(std::move(provider), "provider")),
      store_(host::not_null(std::move(community_store), "community_store")),
      options_(options) {
  check_cap(options_.top_n, "top_n");
  check_cap(options_.max_map, "max_map");
}

async::Task<GlobalSearchResult> GlobalSearchEngine::search(std::string query,
                                                           GlobalSearchRequest request) {
  auto communities = store_->community();
  std::int64_t level = request.level;
  std::vector<Community> listed = co_await communities.list(level, request.tenant);
  if (listed.empty()) {
    const std::vector<Community> every = co_await communities.all(request.tenant);
    if (!every.empty()) {
      level = std::max_element(every.begin(), every.end(), [](const auto& a, const auto& b) {
                return a.level < b.level;
              })->level;
      listed = co_await communities.list(level, request.tenant);
    }
  }

  std::vector<CommunityReport> reports;
  const auto mapped = std::min<std::size_t>(listed.size(), options_.max_map);
  for (std::size_t i = 0; i < mapped; ++i) {
    std::optional<CommunityReport> report =
        co_await communities.report().get(listed[i].id, request.tenant);
    if (report && (!report->summary.empty() || !report->title.empty())) {
      reports.push_back(std::move(*report));
    }
  }
  GlobalSearchResult result{.answer = std::string(NO_COMMUNITY_INFO), .level = level};
  if (reports.empty()) co_return result;
  result.communities_considered = static_cast<std::int64_t>(reports.size());

  const host::JsonLoadOptions caps{.max_depth = options_.max_reply_depth,
                                   .max_bytes = options_.max_reply_bytes};
  std::vector<async::Task<MapOutcome>> calls;
  calls.reserve(reports.size());
  for (const CommunityReport& report : reports) {
    calls.push_back(map_one(provider_, query, report, caps));
  }
  std::vector<async::Outcome<MapOutcome>> outcomes =
      co_await async::gather_settled(std::move(calls));

  std::vector<ScoredEntry> entries;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // A failed or cancelled call is an outcome too: that report contributes nothing.
    auto* outcome = std::get_if<MapOutcome>(&outcomes[i]);
    if (outcome == nullptr || outcome->score <= 0.0 || outcome->answer.empty()) continue;
    entries.push_back(
        {.report = &reports[i], .answer = std::move(outcome->answer), .score = outcome->score});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return memory::internal::ranks_before(a.score, b.score);
  });
  if (entries.size() > static_cast<std::size_t>(options_.top_n)) entries.resize(options_.top_n);
  if (entries.empty()) co_return result;

  result.answer = co_await reduce(provider_, query, entries);
  for (const ScoredEntry& entry : entries) {
    result.supporting.push_back(Value{{"community_id", entry.report->community_id},
                                      {"title", entry.report->title},
                                      {"score", entry.score}});
  }
  co_return result;
}

}  // namespace korvel::rag
