// The vocabulary adapters, the memory front door and the pipelines use to speak about memories
// without naming a storage backend.
//
// Records are plain aggregates (fields writable, nothing validated) except `MemorySearchQuery`,
// whose `make` refuses sort orders that nothing implements: results come back by relevance,
// descending, and a query asking for anything else would silently get a different order.
// `MemoryItem` is the adapter-facing item, neither `MemoryRecord` nor the prompt layer's item.
//
//   auto query = MemorySearchQuery::make({.text = "tea", .limit = 5});
//   MemorySearchQuery::make({.sort_order = "asc"});   // ValueError "sort_order='asc' is ..."
//   MemoryScope scope{.tenant_id = "acme", .max_memories = 1000};
//   PaginatedResult<MemoryItem> page{.items = items, .cursor = std::nullopt, .has_more = false};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

// Kinds of link between two memories; the first four name `MemoryItem`'s relationship lists.
enum class MemoryRelationship {
  RELATED_TO,
  DERIVED_FROM,
  CONTRADICTS,
  SUPPORTS,
  SUMMARIZES,
  REPLACES,
  EXTENDS
};
BOOST_DESCRIBE_ENUM(MemoryRelationship, RELATED_TO, DERIVED_FROM, CONTRADICTS, SUPPORTS, SUMMARIZES,
                    REPLACES, EXTENDS)

// Storage temperature classes.
enum class StorageTier { HOT, WARM, COLD, FROZEN };
BOOST_DESCRIBE_ENUM(StorageTier, HOT, WARM, COLD, FROZEN)

struct MemoryItem {
  std::string id{};
  std::string content{};
  MemoryType memory_type = MemoryType::FACT;
  std::string category{};
  std::vector<std::string> tags{};
  std::string tenant_id{};
  std::string user_id{};
  std::optional<std::string> session_id{};
  std::string source_id{};
  std::string source_type{};
  double source_reliability = 0.0;
  double importance_score = 0.0;
  double confidence_score = 0.0;
  double quality_score = 0.0;
  std::int64_t version = 0;
  std::optional<std::string> previous_version{};
  std::vector<std::string> related_to{};
  std::vector<std::string> derived_from{};
  std::vector<std::string> contradicts{};
  std::vector<std::string> supports{};
  std::optional<std::vector<double>> embedding{};
  Value metadata = Value::object();
  host::Timestamp created_at{};
  host::Timestamp updated_at{};
  std::optional<host::Timestamp> accessed_at{};
  std::optional<host::Timestamp> expires_at{};
  std::optional<host::Timestamp> archived_at{};
  std::optional<host::Timestamp> deleted_at{};
  bool is_confirmed = false;
  bool is_disputed = false;
  bool needs_review = false;
  bool is_archived = false;
  bool is_deleted = false;

  bool operator==(const MemoryItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryItem, (),
                      (id, content, memory_type, category, tags, tenant_id, user_id, session_id,
                       source_id, source_type, source_reliability, importance_score,
                       confidence_score, quality_score, version, previous_version, related_to,
                       derived_from, contradicts, supports, embedding, metadata, created_at,
                       updated_at, accessed_at, expires_at, archived_at, deleted_at, is_confirmed,
                       is_disputed, needs_review, is_archived, is_deleted))

// Whose memories an operation or a quota check concerns; absent limits mean no limit.
struct MemoryScope {
  std::string tenant_id{};
  std::optional<std::string> user_id{};
  std::optional<std::string> session_id{};
  std::optional<std::string> organization_id{};
  std::vector<std::string> permissions{};
  std::optional<std::int64_t> max_memories{};
  std::optional<std::int64_t> max_storage_bytes{};  // bytes of memory content

  bool operator==(const MemoryScope&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryScope, (),
                      (tenant_id, user_id, session_id, organization_id, permissions, max_memories,
                       max_storage_bytes))

// The operations an adapter declares it supports; by default store, retrieve and delete.
struct MemoryCapabilities {
  bool supports_store = true;
  bool supports_retrieve = true;
  bool supports_delete = true;
  bool supports_text_search = false;
  bool supports_vector_search = false;
  bool supports_graph = false;
  bool supports_batch = false;
  bool supports_pagination = false;
  bool supports_streaming = false;
  bool supports_ttl = false;
  bool supports_archival = false;
  bool supports_versioning = false;
  bool supports_embedding = false;
  bool supports_classification = false;
  bool supports_scoping = false;
  bool supports_isolation = false;

  bool operator==(const MemoryCapabilities&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryCapabilities, (),
                      (supports_store, supports_retrieve, supports_delete, supports_text_search,
                       supports_vector_search, supports_graph, supports_batch, supports_pagination,
                       supports_streaming, supports_ttl, supports_archival, supports_versioning,
                       supports_embedding, supports_classification, supports_scoping,
                       supports_isolation))

// A search request. Build it with `make`, which refuses sort fields other than the one order
// results come back in; the filters are carried for the search pipeline and not checked here.
struct MemorySearchQuery {
  std::optional<std::string> text{};
  std::optional<std::vector<double>> embedding{};
  std::optional<MemoryType> memory_type{};
  std::optional<std::string> category{};
  std::optional<std::vector<std::string>> tags{};
  std::optional<double> min_importance{};
  std::optional<double> min_confidence{};
  std::optional<double> min_quality{};
  std::optional<double> min_score{};
  std::optional<std::int64_t> graph_depth{};
  bool verified_only = false;
  bool exclude_inferred = false;  // leave out memories whose source type is "inferred"
  std::optional<host::Timestamp> created_after{};
  std::optional<host::Timestamp> created_before{};
  std::optional<std::int64_t> limit = 10;
  std::optional<std::string> cursor{};
  std::string sort_by = "relevance";
  std::string sort_order = "desc";

  // `fields` as a query. Raises ValueError naming the first refused sort field ("sort_by" before
  // "sort_order") unless `sort_by` is "relevance" and `sort_order` "desc", exactly.
  static MemorySearchQuery make(MemorySearchQuery fields);

  bool operator==(const MemorySearchQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemorySearchQuery, (),
                      (text, embedding, memory_type, category, tags, min_importance, min_confidence,
                       min_quality, min_score, graph_depth, verified_only, exclude_inferred,
                       created_after, created_before, limit, cursor, sort_by, sort_order))

// One page of results.
template <class T>
struct PaginatedResult {
  std::vector<T> items{};
  std::optional<std::string> cursor{};  // where the following page starts
  bool has_more = false;
  std::optional<std::int64_t> total{};  // results in all, when known

  bool operator==(const PaginatedResult&) const = default;
  BOOST_DESCRIBE_CLASS(PaginatedResult, (), (items, cursor, has_more, total), (), ())
};

struct MemoryScores {
  double importance = 0.0;
  double confidence = 0.0;
  double quality = 0.0;

  bool operator==(const MemoryScores&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryScores, (), (importance, confidence, quality))

// The outcome of classifying a memory.
struct MemoryClassification {
  MemoryType memory_type = MemoryType::FACT;
  std::string category{};
  std::vector<std::string> tags{};

  bool operator==(const MemoryClassification&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryClassification, (), (memory_type, category, tags))

// A conflict found between `memory_id` and the memories in `contradicts`.
struct MemoryContradiction {
  std::string memory_id{};
  std::vector<std::string> contradicts{};
  double conflict_score = 0.0;
  std::string reason{};

  bool operator==(const MemoryContradiction&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryContradiction, (), (memory_id, contradicts, conflict_score, reason))

}  // namespace korvel::memory
