#include "korvel/runtime/knowledge/runtime/internal/documents.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::internal {

bool has_content(const Value& document) {
  return document.is_object() && document.contains("content");
}

Value resolved_document(const Value& spec, loaders::LoadedDocument loaded) {
  const Value* title = host::find_key(spec, "title");
  const bool own_title = title && !title->is_null() && *title != "";
  const Value* extra = host::find_key(spec, "metadata");
  if (extra && !extra->is_null() && !extra->is_object()) {
    throw TypeError(
        fmt::format("document 'metadata' must be a map, got {}", host::type_name(*extra)));
  }
  Value metadata = std::move(loaded.metadata);
  if (!metadata.is_object()) metadata = Value::object();
  if (extra && extra->is_object()) {
    for (const auto& [key, value] : extra->items()) metadata[key] = value;
  }
  Value document = Value::object();
  document["content"] = std::move(loaded.content);
  document["title"] = own_title ? *title : Value(std::move(loaded.title));
  document["metadata"] = std::move(metadata);
  if (const Value* id = host::find_key(spec, "id")) document["id"] = *id;
  return document;
}

}  // namespace korvel::runtime::knowledge::internal
