#include "korvel/runtime/knowledge/graph_extraction.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/knowledge/internal/error_fields.hpp"

namespace korvel::runtime::knowledge {

namespace {

constexpr const char* LOGGER = "korvel.runtime.knowledge.graph_extraction";
// A reply is one chunk's entities: anything far larger or deeper is no such answer.
constexpr host::JsonLoadOptions REPLY_LIMITS{.max_depth = 64, .max_bytes = std::size_t{4} << 20};

// A member's text: a string as it is, any other value its compact JSON text.
std::string text_of(const Value& item, const char* key, const char* absent) {
  const Value* member = host::find_key(item, key);
  if (member == nullptr) return absent;
  return member->is_string() ? member->get<std::string>() : member->dump();
}

const Value& array_member(const Value& document, const char* key) {
  static const Value empty = Value::array();
  const Value* member = host::find_key(document, key);
  return member != nullptr && member->is_array() ? *member : empty;
}

}  // namespace

GraphFragment parse_graph_reply(std::string_view reply, const std::string& chunk_id) {
  const Value document = host::json_loads(reply, REPLY_LIMITS);
  GraphFragment fragment;
  if (!document.is_object()) return fragment;
  for (const Value& item : array_member(document, "entities")) {
    if (!item.is_object()) continue;
    std::string name = host::unicode::strip(text_of(item, "name", ""));
    if (name.empty()) continue;
    std::string type = text_of(item, "type", "UNKNOWN");
    if (type.empty()) type = "UNKNOWN";
    fragment.memberships.emplace_back(name, chunk_id);
    fragment.entities.emplace_back(std::move(name), std::move(type));
  }
  for (const Value& item : array_member(document, "relations")) {
    if (!item.is_object()) continue;
    std::string source = host::unicode::strip(text_of(item, "source", ""));
    std::string target = host::unicode::strip(text_of(item, "target", ""));
    if (source.empty() || target.empty()) continue;
    std::string type = text_of(item, "type", "related");
    if (type.empty()) type = "related";
    fragment.relations.emplace_back(std::move(source), std::move(target), std::move(type));
  }
  return fragment;
}

async::Task<GraphFragment> GraphExtractor::extract_chunk(const contracts::KnowledgeChunk& chunk) {
  const std::string prompt =
      host::format_template(GRAPH_EXTRACTION_PROMPT, Value{{"text", chunk.content}});
  std::optional<std::string> reply;
  try {
    reply = co_await provider_->complete(prompt);
  } catch (const std::exception& error) {
    logging::get_named_logger(LOGGER)->warning("graph extraction LLM call failed",
                                               internal::error_fields(error));
  }
  if (!reply) co_return GraphFragment{};
  try {
    co_return parse_graph_reply(*reply, chunk.id);
  } catch (const ValueError& error) {
    logging::get_named_logger(LOGGER)->warning("graph extraction returned non-JSON",
                                               internal::error_fields(error));
  }
  co_return GraphFragment{};
}

async::Task<void> GraphExtractor::apply(const GraphFragment& fragment, GraphStore& store,
                                        std::optional<std::string> tenant) {
  host::TextHashMap<std::string> ids;
  for (const auto& [name, type] : fragment.entities) {
    ids.insert_or_assign(name, co_await store.upsert_entity(name, type, tenant));
  }
  const auto id_of = [&](const std::string& name) -> async::Task<std::string> {
    if (const auto known = ids.find(name); known != ids.end() && !known->second.empty()) {
      co_return known->second;
    }
    co_return co_await store.upsert_entity(name, "UNKNOWN", tenant);
  };
  for (const auto& [name, chunk_id] : fragment.memberships) {
    const std::string id = co_await id_of(name);
    if (!id.empty()) co_await store.add_membership(id, chunk_id, tenant);
  }
  for (const auto& [source, target, type] : fragment.relations) {
    const std::string source_id = co_await id_of(source);
    const std::string target_id = co_await id_of(target);
    if (!source_id.empty() && !target_id.empty()) {
      co_await store.upsert_relation(source_id, target_id, type, 1.0, tenant);
    }
  }
}

async::Task<std::int64_t> GraphExtractor::extract_and_store(
    const std::vector<contracts::KnowledgeChunk>& chunks, GraphStore& store,
    std::optional<std::string> tenant) {
  std::int64_t with_entities = 0;
  for (const contracts::KnowledgeChunk& chunk : chunks) {
    const GraphFragment fragment = co_await extract_chunk(chunk);
    if (!fragment.entities.empty()) ++with_entities;
    co_await apply(fragment, store, tenant);
  }
  co_return with_entities;
}

}  // namespace korvel::runtime::knowledge
