#include "korvel/runtime/prompt/context.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::prompt {
namespace {

// Both sections get the same token budget.
constexpr std::int64_t kSectionBudget = 2000;

// A prompt section seen by attribute; collection takes the record itself.
template <class Section>
class SectionAttributes : public host::AttributeSource {
 public:
  explicit SectionAttributes(Section section)
      : section_(std::move(section)), fields_(host::to_value(section_)) {}

  std::optional<Value> get(std::string_view name) const override {
    const Value* field = host::find_key(fields_, name);
    if (!field) return std::nullopt;
    return *field;
  }
  const Section& section() const noexcept { return section_; }

 private:
  Section section_;
  Value fields_;
};

// The attribute `name` of `source`, as data; null when absent.
Value data(const host::AttributeSource& source, std::string_view name) {
  return source.get(name).value_or(nullptr);
}

// A decimal text as a float, as the host's float() reads one; nullopt when it is not one.
std::optional<double> parse_float(const std::string& text) {
  std::string trimmed = host::unicode::strip(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A passage score as a float; 0.0 for one that has no numeric reading.
double passage_score(const Value& score) {
  if (score.is_boolean()) return score.get<bool>() ? 1.0 : 0.0;
  if (score.is_number()) return score.get<double>();
  if (score.is_string()) return parse_float(score.get<std::string>()).value_or(0.0);
  return 0.0;
}

// A memory importance score: 0.0 when empty, else a number; anything else is refused.
double importance(const Value& score) {
  if (!host::truthy(score)) return 0.0;
  if (score.is_boolean()) return 1.0;
  if (score.is_number()) return score.get<double>();
  if (score.is_string()) {
    if (auto parsed = parse_float(score.get<std::string>())) return *parsed;
    throw host::ValueError("could not convert string to float: " + host::repr(score));
  }
  throw host::TypeError(std::string("importance_score must be a number, got ") +
                        std::string(host::type_name(score)));
}

// The first non-empty of two identifier values, as text ("" when both are empty).
std::string first_identifier(const Value& primary, const Value& fallback) {
  if (host::truthy(primary)) return host::str_form(primary);
  if (host::truthy(fallback)) return host::str_form(fallback);
  return "";
}

KnowledgeChunk passage_chunk(const Value& passage, std::int64_t index) {
  if (!passage.is_object()) {
    // Data that is not a map offers no attributes: every value takes its default.
    return KnowledgeChunk{.content = "", .score = 0.0, .source_id = "", .chunk_index = index};
  }
  const Value* content = host::find_key(passage, "content");
  const Value* score = host::find_key(passage, "score");
  const Value* source_id = host::find_key(passage, "source_id");
  const Value* document_id = host::find_key(passage, "document_id");
  return KnowledgeChunk{.content = content ? host::str_form(*content) : std::string(),
                        .score = score ? passage_score(*score) : 0.0,
                        .source_id = first_identifier(source_id ? *source_id : Value(nullptr),
                                                      document_id ? *document_id : Value(nullptr)),
                        .chunk_index = index};
}

// A list the translation walks; anything else cannot be iterated.
const Value& require_list(const Value& value, std::string_view what) {
  if (!value.is_array()) {
    throw host::TypeError(std::string(what) + " must be a list, got " +
                          std::string(host::type_name(value)));
  }
  return value;
}

Value memory_metadata(const Value& raw) {
  if (!host::truthy(raw)) return Value::object();
  if (raw.is_object()) return raw;
  if (raw.is_array()) {
    Value metadata = Value::object();
    for (const auto& pair : raw) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
        throw host::TypeError("memory metadata pairs must be [key, value] with text keys");
      }
      metadata[pair[0].get<std::string>()] = pair[1];
    }
    return metadata;
  }
  throw host::TypeError(std::string("memory metadata must be a map, got ") +
                        std::string(host::type_name(raw)));
}

MemoryItem memory_item(const host::AttributeSource& entry) {
  Value metadata = memory_metadata(data(entry, "metadata"));
  for (const char* name : {"source_type", "category"}) {
    Value value = data(entry, name);
    if (host::truthy(value)) metadata[name] = std::move(value);
  }
  Value content = data(entry, "content");
  Value id = data(entry, "id");
  Value created_at = data(entry, "created_at");
  std::optional<host::Timestamp> timestamp;
  if (created_at.is_string()) {
    timestamp = host::Timestamp::fromisoformat(created_at.get<std::string>());
  } else if (!created_at.is_null()) {
    throw host::TypeError(std::string("created_at must be a time, got ") +
                          std::string(host::type_name(created_at)));
  }
  return MemoryItem{.content = entry.get("content") ? host::str_form(content) : std::string(),
                    .score = importance(data(entry, "importance_score")),
                    .source = entry.get("id") ? host::str_form(id) : std::string(),
                    .timestamp = std::move(timestamp),
                    .metadata = std::move(metadata)};
}

// Data that is not an object offers no attributes; its memory item is all defaults.
class NoAttributes : public host::AttributeSource {
 public:
  std::optional<Value> get(std::string_view) const override { return std::nullopt; }
};

}  // namespace

host::AttributeObject attributes(KnowledgeContext section) {
  return std::make_shared<SectionAttributes<KnowledgeContext>>(std::move(section));
}

host::AttributeObject attributes(MemoryContext section) {
  return std::make_shared<SectionAttributes<MemoryContext>>(std::move(section));
}

namespace internal {

std::optional<KnowledgeContext> translate_knowledge(const host::AttributeObject& raw) {
  if (!raw) return std::nullopt;
  if (raw->has("chunks")) {
    auto section = dynamic_cast<const SectionAttributes<KnowledgeContext>*>(raw.get());
    if (!section)
      throw host::TypeError("a knowledge section with chunks must be a prompt KnowledgeContext");
    return section->section();
  }
  auto documents = raw->get("documents");
  if (!documents || documents->is_null()) return std::nullopt;
  KnowledgeContext knowledge{.budget = kSectionBudget};
  for (const auto& document : require_list(*documents, "documents")) {
    if (!document.is_object()) continue;
    const Value* passages = host::find_key(document, "chunks");
    if (!passages) continue;
    for (const auto& passage : require_list(*passages, "a document's chunks")) {
      knowledge.chunks.push_back(
          passage_chunk(passage, static_cast<std::int64_t>(knowledge.chunks.size())));
    }
  }
  knowledge.total_chunks = static_cast<std::int64_t>(knowledge.chunks.size());
  Value query = data(*raw, "query");
  if (host::truthy(query)) knowledge.query = host::str_form(query);
  return knowledge;
}

std::optional<MemoryContext> translate_memory(const host::AttributeObject& raw) {
  if (!raw) return std::nullopt;
  if (raw->has("memories")) {
    auto section = dynamic_cast<const SectionAttributes<MemoryContext>*>(raw.get());
    if (!section)
      throw host::TypeError("a memory section with memories must be a prompt MemoryContext");
    return section->section();
  }
  std::vector<MemoryItem> items;
  if (auto entries = raw->objects("entries")) {
    static const NoAttributes none;
    for (const auto& entry : *entries) {
      items.push_back(
          memory_item(entry ? static_cast<const host::AttributeSource&>(*entry) : none));
    }
  } else {
    Value listed = data(*raw, "entries");
    if (!host::truthy(listed)) return std::nullopt;
    static const NoAttributes none;
    for (std::size_t i = 0; i < require_list(listed, "entries").size(); ++i) {
      items.push_back(memory_item(none));
    }
  }
  if (items.empty()) return std::nullopt;
  auto count = static_cast<std::int64_t>(items.size());
  return MemoryContext{.memories = std::move(items),
                       .total_memories = count,
                       .retrieval_method = "memory",
                       .budget = kSectionBudget};
}

}  // namespace internal

async::Task<PromptContext> ContextCollector::collect(host::AttributeObject runtime) const {
  co_return collect_now(runtime);
}

PromptContext ContextCollector::collect_now(const host::AttributeObject& runtime) const {
  PromptContext context{.runtime = runtime};
  if (!runtime) return context;
  auto knowledge = internal::translate_knowledge(runtime->object("knowledge"));
  Value user_input = data(*runtime, "user_input");
  if (knowledge && knowledge->query.empty() && host::truthy(user_input)) {
    knowledge->query = host::str_form(user_input);
  }
  context.memory = internal::translate_memory(runtime->object("memory"));
  context.knowledge = std::move(knowledge);
  Value capability = data(*runtime, "capability");
  if (capability.is_string()) {
    context.capability = capability.get<std::string>();
  } else if (host::truthy(capability)) {
    context.capability = host::str_form(capability);
  }
  return context;
}

}  // namespace korvel::runtime::prompt
