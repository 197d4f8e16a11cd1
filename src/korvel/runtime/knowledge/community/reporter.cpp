#include "korvel/runtime/knowledge/community/reporter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/internal/error_fields.hpp"

namespace korvel::runtime::knowledge::community {

namespace {

constexpr const char* LOGGER = "korvel.runtime.knowledge.community.reporter";

// The first three members in code-point order, or the id when there are none.
std::string fallback_title(const Community& community) {
  std::vector<std::string_view> first;
  for (const std::string& member : community.member_entity_ids) {
    if (first.size() == 3) break;
    first.push_back(member);
  }
  std::string title = fmt::format("{}", fmt::join(first, ", "));
  return title.empty() ? community.id : title;
}

CommunityReport minimal_report(const Community& community) {
  return {.community_id = community.id,
          .level = community.level,
          .title = fallback_title(community),
          .summary = "",
          .rank = 0.0};
}

// A "title" or "summary" member: absent reads as empty text, anything but a string is refused.
std::string text_member(const Value& reply, const char* key) {
  const Value* member = host::find_key(reply, key);
  if (member == nullptr) return "";
  if (!member->is_string()) {
    throw TypeError(fmt::format("report {} must be text, got {}", key, member->type_name()));
  }
  return member->get<std::string>();
}

// The "rank" member: absent and false values are 0.0, true 1.0, numbers and numeric text their
// value; any other value, and a value that is not finite, is refused.
double rank_member(const Value& reply) {
  const Value* member = host::find_key(reply, "rank");
  if (member == nullptr || !host::truthy(*member)) return 0.0;
  const double rank = host::py_float(*member);
  if (!std::isfinite(rank)) {
    throw ValueError("report rank must be a finite number, got " + host::repr(*member));
  }
  return rank;
}

}  // namespace

CommunityReporter::CommunityReporter(std::shared_ptr<providers::LLMProvider> provider,
                                     std::shared_ptr<GraphStore> graph_store,
                                     ChunkLookup chunk_lookup, CommunityReporterOptions options)
    : provider_(std::move(provider)),
      graph_(std::move(graph_store)),
      chunk_lookup_(std::move(chunk_lookup)),
      options_(options) {}

async::Task<void> CommunityReporter::generate(std::vector<Community> communities,
                                              CommunityStore& store,
                                              std::optional<std::string> tenant) {
  std::stable_sort(communities.begin(), communities.end(),
                   [](const Community& a, const Community& b) { return a.level < b.level; });
  for (const Community& community : communities) {
    CommunityReport report = co_await one(community, store, tenant);
    co_await store.community().report().upsert(std::move(report), tenant);
  }
}

async::Task<CommunityReport> CommunityReporter::one(const Community& community,
                                                    CommunityStore& store,
                                                    const std::optional<std::string>& tenant) {
  try {
    std::string prompt;
    if (community.level == 0) {
      prompt = co_await leaf_prompt(community, tenant);
    } else {
      prompt = co_await rollup_prompt(community, store, tenant);
    }
    const std::string reply = co_await provider_->complete(std::move(prompt));
    co_return read_reply(reply, community);
  } catch (const std::exception& error) {
    logging::get_named_logger(LOGGER)->warning("community report failed; minimal report",
                                               internal::error_fields(error));
  }
  co_return minimal_report(community);
}

CommunityReport CommunityReporter::read_reply(std::string_view reply,
                                              const Community& community) const {
  const Value parsed = host::json_loads(
      reply, {.max_depth = options_.max_reply_depth, .max_bytes = options_.max_reply_bytes});
  if (!parsed.is_object()) throw ValueError("non-dict report");
  std::string title = host::unicode::strip(text_member(parsed, "title"));
  if (title.empty()) title = fallback_title(community);
  return {.community_id = community.id,
          .level = community.level,
          .title = std::move(title),
          .summary = text_member(parsed, "summary"),
          .rank = rank_member(parsed)};
}

async::Task<std::string> CommunityReporter::leaf_prompt(const Community& community,
                                                        const std::optional<std::string>& tenant) {
  // Member sets hold their ids in code-point order already.
  const std::set<std::string>& members = community.member_entity_ids;
  std::vector<std::string> relations;
  Weights weighted;
  for (const std::string& member : members) {
    const std::vector<Neighbor> found = co_await graph_->neighbors(member, 1, tenant);
    for (const Neighbor& neighbor : found) {
      if (members.contains(neighbor.id)) relations.push_back(member + " -> " + neighbor.id);
    }
    weighted.insert_or_assign(member, 1.0);
  }
  const Weights chunks = co_await graph_->chunks_for_entities(std::move(weighted), tenant);
  std::vector<std::string> chunk_ids = chunks.keys();
  std::sort(chunk_ids.begin(), chunk_ids.end());

  std::vector<std::string> excerpts;
  std::size_t total = 0;
  for (const std::string& chunk_id : chunk_ids) {
    std::optional<contracts::KnowledgeChunk> chunk = co_await resolve_chunk(chunk_id, tenant);
    if (chunk && !chunk->content.empty()) {
      total += host::unicode::length(chunk->content);
      excerpts.push_back(std::move(chunk->content));
    }
    if (total >= MAX_TEXT_CHARS) break;
  }
  std::string text = host::unicode::slice(fmt::format("{}", fmt::join(excerpts, "\n")), 0,
                                          static_cast<std::ptrdiff_t>(MAX_TEXT_CHARS));
  co_return host::format_template(
      LEAF_PROMPT,
      Value{{"entities", fmt::format("{}", fmt::join(members, ", "))},
            {"relations",
             relations.empty() ? "(none)" : fmt::format("{}", fmt::join(relations, "; "))},
            {"text", text.empty() ? "(none)" : std::move(text)}});
}

async::Task<std::optional<contracts::KnowledgeChunk>> CommunityReporter::resolve_chunk(
    const std::string& chunk_id, const std::optional<std::string>& tenant) {
  // Only the run's own tenant: a chunk it lacks is missing, never taken from another namespace.
  co_return co_await chunk_lookup_(chunk_id, tenant);
}

async::Task<std::string> CommunityReporter::rollup_prompt(
    const Community& community, CommunityStore& store, const std::optional<std::string>& tenant) {
  std::vector<std::string> lines;
  for (const std::string& child : community.child_ids) {
    const std::optional<CommunityReport> report =
        co_await store.community().report().get(child, tenant);
    if (report) lines.push_back("- " + report->title + ": " + report->summary);
  }
  co_return host::format_template(
      ROLLUP_PROMPT,
      Value{{"children", lines.empty() ? "(none)" : fmt::format("{}", fmt::join(lines, "\n"))}});
}

}  // namespace korvel::runtime::knowledge::community
