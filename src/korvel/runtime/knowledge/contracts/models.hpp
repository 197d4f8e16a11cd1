// The shared vocabulary of the knowledge area: what is retrieved (chunks, sources, citations,
// candidates), what a retrieval is asked and answers, per-tenant totals, and the names of the
// kinds of knowledge, chunking methods, retrieval strategies and citation formats.
//
// Records carry data only: the stores, retrievers and pipelines build and fill them. Fields that
// hold an enumeration's value (`state`, `strategy`, `citation_format`, `format`) are plain text,
// so a value an extension brings is kept as given. Maps start empty and are never shared.
//
//   KnowledgeSource source{.id = "doc-1", .title = "Guide", .description = "",
//                          .provider = "files", .chunk_count = 3,
//                          .last_updated = host::now_utc()};
//   source.state;                       // "pending"
//   KnowledgeChunk chunk{.id = "c1", .content = "tea", .source_id = "doc-1",
//                        .source_title = "Guide", .chunk_index = 0, .score = 0.5};
//   chunk.metadata[std::string(PARENT_MARKER)] = true;   // a parent chunk
//   host::parse<RetrievalStrategyType>("hybrid");         // RetrievalStrategyType::HYBRID
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"
#include "korvel/host/value_codec.hpp"
#include "korvel/runtime/knowledge/lifecycle.hpp"

namespace korvel::runtime::knowledge::contracts {

enum class KnowledgeType { DOCUMENT, API, DATABASE, WEB, CUSTOM };
BOOST_DESCRIBE_ENUM(KnowledgeType, DOCUMENT, API, DATABASE, WEB, CUSTOM)

// Chunking methods by name (the abstract chunker is `knowledge::ChunkStrategy`).
enum class ChunkStrategy { FIXED_SIZE, SEMANTIC, RECURSIVE, MARKDOWN_HEADER, CUSTOM };
BOOST_DESCRIBE_ENUM(ChunkStrategy, FIXED_SIZE, SEMANTIC, RECURSIVE, MARKDOWN_HEADER, CUSTOM)

enum class RetrievalStrategyType { SEMANTIC, KEYWORD, HYBRID, MULTI_HOP, SELF_RAG, CORRECTIVE };
BOOST_DESCRIBE_ENUM(RetrievalStrategyType, SEMANTIC, KEYWORD, HYBRID, MULTI_HOP, SELF_RAG,
                    CORRECTIVE)

enum class CitationFormat { INLINE, FOOTNOTE, ACADEMIC, APA, MLA, CUSTOM };
BOOST_DESCRIBE_ENUM(CitationFormat, INLINE, FOOTNOTE, ACADEMIC, APA, MLA, CUSTOM)

// What a caller asks of the knowledge runtime's retrieval.
struct KnowledgeRetrievalRequest {
  std::string query{};
  std::optional<std::vector<double>> query_embedding{};
  std::optional<std::vector<std::string>> sources{};  // source ids
  std::optional<std::string> strategy{};
  std::optional<std::string> reranker{};
  std::int64_t max_chunks = 10;
  std::int64_t budget = 4000;  // tokens
  std::optional<double> similarity_threshold{};
  std::optional<Value> filters{};
  std::optional<std::string> tenant{};
  bool include_citations = true;
  std::string citation_format = "inline";
};
BOOST_DESCRIBE_STRUCT(KnowledgeRetrievalRequest, (),
                      (query, query_embedding, sources, strategy, reranker, max_chunks, budget,
                       similarity_threshold, filters, tenant, include_citations, citation_format))
KORVEL_RECORD_EQUALITY(KnowledgeRetrievalRequest)

// The chunk-metadata key whose truthy value marks a parent chunk.
inline constexpr std::string_view PARENT_MARKER = "is_parent";
// The chunk-metadata key whose truthy value marks a soft-deleted chunk.
inline constexpr std::string_view DELETED_MARKER = "is_deleted";

// Where a chunk's content comes from.
struct Citation {
  std::string source_id{};
  std::string source_title{};
  std::int64_t chunk_index = 0;
  std::optional<std::int64_t> page{};
  std::optional<std::string> section{};
  std::optional<std::string> url{};
  std::optional<host::Timestamp> accessed_at{};
  std::string format = "inline";
  bool operator==(const Citation&) const = default;
};
BOOST_DESCRIBE_STRUCT(Citation, (),
                      (source_id, source_title, chunk_index, page, section, url, accessed_at,
                       format))

// One piece of a source's content, as stored and as retrieved. Whoever builds one states its
// score.
struct KnowledgeChunk {
  std::string id{};
  std::string content{};
  std::string source_id{};
  std::string source_title{};
  std::int64_t chunk_index = 0;
  double score = 0.0;
  std::optional<Citation> citation{};
  Value metadata = Value::object();
  // The chunk's vector: empty until ingestion, an update or a re-index sets it, and kept with
  // the record by the content store. Not a declared field: equality and the text and value
  // forms leave it out.
  std::vector<double> embedding{};
};
BOOST_DESCRIBE_STRUCT(KnowledgeChunk, (),
                      (id, content, source_id, source_title, chunk_index, score, citation,
                       metadata))
KORVEL_RECORD_EQUALITY(KnowledgeChunk)

// A registered source of knowledge. `state` holds a `KnowledgeSourceState` text; the record
// accepts any text, and nothing in it refreshes its times or counts.
struct KnowledgeSource {
  std::string id{};
  std::string title{};
  std::string description{};
  std::string provider{};
  std::int64_t chunk_count = 0;
  host::Timestamp last_updated{};
  Value metadata = Value::object();
  std::string state = host::to_string(KnowledgeSourceState::PENDING);
  Value config = Value::object();
  host::Timestamp created_at = host::now_utc();
  host::Timestamp updated_at = host::now_utc();
  std::optional<host::Timestamp> indexed_at{};
  std::optional<std::string> error_message{};
};
BOOST_DESCRIBE_STRUCT(KnowledgeSource, (),
                      (id, title, description, provider, chunk_count, last_updated, metadata, state,
                       config, created_at, updated_at, indexed_at, error_message))
KORVEL_RECORD_EQUALITY(KnowledgeSource)

// A chunk as the stores hold it: shared by every candidate and result that found it, and never
// changed in place. A step that changes a candidate's chunk gives the candidate a changed copy.
using ChunkRef = std::shared_ptr<const KnowledgeChunk>;

// `chunk` as a share of its own.
ChunkRef share_chunk(KnowledgeChunk chunk);

// The one empty chunk that candidates built without one share, so a candidate's chunk is never
// null.
const ChunkRef& empty_chunk();

// A chunk found by one retrieval strategy, before selection and packaging. Its display, value
// and equality forms show the chunk itself, not the pointer.
struct RetrievalCandidate {
  ChunkRef chunk = empty_chunk();
  double score = 0.0;
  KnowledgeSource source{};
  std::string strategy{};
  host::OrderedMap<std::string, double> breakdown{};  // score components
};
BOOST_DESCRIBE_STRUCT(RetrievalCandidate, (), (chunk, score, source, strategy, breakdown))
KORVEL_RECORD_EQUALITY(RetrievalCandidate)

// Gives `candidate` a copy of its chunk changed by `edit(KnowledgeChunk&)`: every other holder
// of the shared chunk keeps it as it was.
template <class Edit>
void edit_chunk(RetrievalCandidate& candidate, Edit&& edit) {
  auto changed = std::make_shared<KnowledgeChunk>(*candidate.chunk);
  std::forward<Edit>(edit)(*changed);
  candidate.chunk = std::move(changed);
}

// What the knowledge runtime's retrieval answers.
struct KnowledgeRetrievalResult {
  std::vector<KnowledgeChunk> chunks{};
  std::int64_t total_chunks = 0;
  std::vector<KnowledgeSource> sources{};
  std::string query{};
  std::int64_t budget = 0;
  std::int64_t tokens_used = 0;
  std::string strategy_used{};
  std::string reranker_used{};
  double latency_ms = 0.0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(KnowledgeRetrievalResult, (),
                      (chunks, total_chunks, sources, query, budget, tokens_used, strategy_used,
                       reranker_used, latency_ms, metadata))
KORVEL_RECORD_EQUALITY(KnowledgeRetrievalResult)

// Totals of the knowledge held for one tenant.
struct KnowledgeStats {
  std::int64_t total_sources = 0;
  std::int64_t total_chunks = 0;
  std::int64_t total_documents = 0;
  std::vector<std::string> providers{};
  std::optional<host::Timestamp> last_ingest{};
  bool operator==(const KnowledgeStats&) const = default;
};
BOOST_DESCRIBE_STRUCT(KnowledgeStats, (),
                      (total_sources, total_chunks, total_documents, providers, last_ingest))

using host::operators::operator<<;

}  // namespace korvel::runtime::knowledge::contracts
