// How a document specification and what its loader read become the document an ingest stores.
#pragma once

#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/loaders/base.hpp"

namespace korvel::runtime::knowledge::internal {

// Whether `document` carries its own text (a map with the key "content", whatever its value).
bool has_content(const Value& document);

// {"content", "title", "metadata"[, "id"]}: the loaded text; the requested "title" of `spec`
// unless it is absent, null or empty; the loaded metadata with `spec`'s "metadata" merged over
// it; `spec`'s "id" when it has one. TypeError for a "metadata" that is neither null nor a map.
Value resolved_document(const Value& spec, loaders::LoadedDocument loaded);

}  // namespace korvel::runtime::knowledge::internal
