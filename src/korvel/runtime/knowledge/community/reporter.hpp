// Reports on knowledge communities: a language model writes a title, a summary and a rank for
// every community, and the reports go into a community store.
//
// A leaf community (level 0) is described from its entities, the relations among them and
// excerpts of the chunks that hold them; a community of a higher level from the reports of its
// children, so a run handles the lowest levels first and finds the children it reported itself.
// The model's reply is data: it must be one JSON object with text "title" and "summary" and a
// finite "rank"; nothing in it names a community, level or child. A community whose prompt,
// model call or reply fails gets a minimal report (its first members as title, rank 0) and a
// warning; only a failed report write ends the run.
//
//   CommunityReporter reporter(provider, graph_store, chunk_lookup);
//   InMemoryCommunityStore store;
//   std::vector<Community> communities = {
//       {.id = "L0_C0", .level = 0, .member_entity_ids = {"blue river", "millford"},
//        .parent_id = "L1_C0"},
//       {.id = "L1_C0", .level = 1, .child_ids = {"L0_C0"}}};
//   co_await reporter.generate(communities, store, "acme");
//   std::optional<CommunityReport> top = co_await store.report("L1_C0", "acme");
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"
#include "korvel/runtime/knowledge/graph_retrieval.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"

namespace korvel::runtime::knowledge::community {

inline constexpr std::string_view LEAF_PROMPT =
    "Summarize this community of related entities into a short report. Return ONLY JSON: "
    "{{\"title\":\"...\",\"summary\":\"...\",\"rank\":<0-10>}}. rank = how important/central "
    "this community is.\n"
    "\n"
    "Entities: {entities}\n"
    "Relations: {relations}\n"
    "Text excerpts:\n"
    "{text}";

inline constexpr std::string_view ROLLUP_PROMPT =
    "Summarize this parent community from its child community reports. Return ONLY JSON: "
    "{{\"title\":\"...\",\"summary\":\"...\",\"rank\":<0-10>}}.\n"
    "\n"
    "Child reports:\n"
    "{children}";

// Characters (code points) of chunk text a leaf prompt carries.
inline constexpr std::size_t MAX_TEXT_CHARS = 2000;

struct CommunityReporterOptions {
  // Longest reply read, in bytes; a longer one gives its community the minimal report.
  std::size_t max_reply_bytes = std::size_t{1} << 20;
  // Deepest nesting of lists and maps read in a reply.
  std::size_t max_reply_depth = 64;
};

class CommunityReporter {
 public:
  // `chunk_lookup` gives a chunk of the tenant it is asked for; no other tenant is consulted.
  CommunityReporter(std::shared_ptr<providers::LLMProvider> provider,
                    std::shared_ptr<GraphStore> graph_store, ChunkLookup chunk_lookup,
                    CommunityReporterOptions options = {});

  // Writes one report per community into `store` under `tenant`, by ascending level (input
  // order within a level), one community after the other. Errors of a report write propagate
  // (the reports written before it stay); a cancellation propagates from wherever it lands.
  async::Task<void> generate(std::vector<Community> communities, CommunityStore& store,
                             std::optional<std::string> tenant = std::nullopt);

 private:
  async::Task<CommunityReport> one(const Community& community, CommunityStore& store,
                                   const std::optional<std::string>& tenant);
  async::Task<std::string> leaf_prompt(const Community& community,
                                       const std::optional<std::string>& tenant);
  async::Task<std::optional<contracts::KnowledgeChunk>> resolve_chunk(
      const std::string& chunk_id, const std::optional<std::string>& tenant);
  async::Task<std::string> rollup_prompt(const Community& community, CommunityStore& store,
                                         const std::optional<std::string>& tenant);
  CommunityReport read_reply(std::string_view reply, const Community& community) const;

  std::shared_ptr<providers::LLMProvider> provider_;
  std::shared_ptr<GraphStore> graph_;
  ChunkLookup chunk_lookup_;
  CommunityReporterOptions options_;
};

}  // namespace korvel::runtime::knowledge::community
