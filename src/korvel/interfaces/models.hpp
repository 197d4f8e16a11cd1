// The records the service interfaces exchange: a completion, an embedding, a search hit, a
// stored vector, a document to ingest, a retrieved passage and the outcome of an ingestion.
//
// Each is a validated record: `host::validate<T>(value)` builds one from a `Value` map, checks
// every field's kind (an integer is accepted for a float), requires the fields marked required
// below and ignores keys that name no field, reporting every failure in one `ValidationError`.
// Built directly in C++, they take their fields with designated initialisers. `ToolResult` (the
// core kernel's) and `HealthStatus` are published here too.
//
//   auto hit = host::validate<SearchResult>(Value{{"id", "doc-1"}, {"score", 1}});  // 1.0
//   Document doc{.id = "d1", .content = "text", .metadata = {{"lang", "en"}}};
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/core/types.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/host/value.hpp"
#include "korvel/interfaces/health_status.hpp"

namespace korvel::interfaces {

using core::ToolResult;

// The result of a text completion. Required: `text`.
struct CompletionResult {
  std::string text{};
  std::string model{};
  std::int64_t tokens_input = 0;
  std::int64_t tokens_output = 0;
  std::optional<std::string> finish_reason{};

  bool operator==(const CompletionResult&) const = default;
  static constexpr host::FieldRule field_rules[] = {{.field = "text", .required = true}};
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(CompletionResult, (),
                      (text, model, tokens_input, tokens_output, finish_reason))

// The result of embedding one text. Required: `vector`.
struct EmbeddingResult {
  std::vector<double> vector{};
  std::string model{};
  std::int64_t tokens = 0;

  bool operator==(const EmbeddingResult&) const = default;
  static constexpr host::FieldRule field_rules[] = {{.field = "vector", .required = true}};
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(EmbeddingResult, (), (vector, model, tokens))

// One hit of a search engine or vector store, with the backend's own score. Required: `id`,
// `score`.
struct SearchResult {
  std::string id{};
  double score = 0.0;
  host::Value metadata = host::Value::object();

  static constexpr host::FieldRule field_rules[] = {{.field = "id", .required = true},
                                                    {.field = "score", .required = true}};
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(SearchResult, (), (id, score, metadata))
KORVEL_RECORD_EQUALITY(SearchResult)

// One vector to store. Required: `id`, `values`.
struct Vector {
  std::string id{};
  std::vector<double> values{};
  host::Value metadata = host::Value::object();

  static constexpr host::FieldRule field_rules[] = {{.field = "id", .required = true},
                                                    {.field = "values", .required = true}};
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(Vector, (), (id, values, metadata))
KORVEL_RECORD_EQUALITY(Vector)

// One document handed to ingestion. Required: `id`, `content`.
struct Document {
  std::string id{};
  std::string content{};
  host::Value metadata = host::Value::object();

  static constexpr host::FieldRule field_rules[] = {{.field = "id", .required = true},
                                                    {.field = "content", .required = true}};
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(Document, (), (id, content, metadata))
KORVEL_RECORD_EQUALITY(Document)

// One retrieved passage. Required: `content`, `score`.
struct RetrievalResult {
  std::string content{};
  double score = 0.0;
  std::optional<std::string> document_id{};
  host::Value metadata = host::Value::object();

  static constexpr host::FieldRule field_rules[] = {{.field = "content", .required = true},
                                                    {.field = "score", .required = true}};
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(RetrievalResult, (), (content, score, document_id, metadata))
KORVEL_RECORD_EQUALITY(RetrievalResult)

// The outcome of one ingestion call; every field has a default.
struct IngestResult {
  std::int64_t documents_added = 0;
  std::int64_t documents_failed = 0;
  std::vector<std::string> errors{};

  bool operator==(const IngestResult&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(IngestResult, (), (documents_added, documents_failed, errors))

}  // namespace korvel::interfaces
