// The knowledge section's options as the container reads them: the map itself, where the entity
// graph lives and where its communities go, and the live objects that cannot travel in the map.
//
// `config.knowledge.options` is one flat map: "graph_db_path" places the graph and community
// stores, every other key is read by `create_knowledge_runtime`. Providers and caches are
// objects, not data: a host hands them over as `KnowledgeObjects`.
//
//   Value options = korvel::core::knowledge_options(
//       Value{{"options", {{"graph_db_path", "data/graph.db"}}}});
//   korvel::core::graph_db_path(options);                       // "data/graph.db"
//   korvel::core::derive_community_db_path("data/graph.db");    // "data/graph_communities.db"
//
// Messages name option keys only, never their values (a secret may sit in the wrong key).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "korvel/foundation/cache/provider.hpp"
#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::core {

// The knowledge runtime's collaborators that are objects. A non-null value under one of these
// names in `config.knowledge.options` is refused with a TypeError naming the key.
struct KnowledgeObjects {
  std::shared_ptr<providers::LLMProvider> multi_query_provider{};  // registers "multi_query"
  // With the graph store: graph extraction at ingest and the "graph" strategy.
  std::shared_ptr<providers::LLMProvider> graph_provider{};
  std::shared_ptr<foundation::cache::CacheProvider> cache_provider{};  // caches search results
};

// The "options" map of a "knowledge" section; an empty map when the section or its options are
// absent, null or empty. TypeError for a section or options that are neither null nor a map.
Value knowledge_options(const Value& section);

// The options' "graph_db_path", or empty when it is absent, null or empty (the stores then live
// in memory). TypeError for any other value than text.
std::string graph_db_path(const Value& options);

// The community database beside `graph_db_path`: its file name's stem, "_communities", then its
// last suffix ("data/graph.db" → "data/graph_communities.db", "archive.tar.gz" →
// "archive.tar_communities.gz", ".graph" → ".graph_communities", "data/" →
// "data_communities"). Works on the text alone. ValueError for a path without a file name.
std::string derive_community_db_path(std::string_view graph_db_path);

}  // namespace korvel::core
