#include "korvel/interfaces/rag/adapters/internal/metadata.hpp"

#include <string>

#include "korvel/host/errors.hpp"

namespace korvel::interfaces::rag::adapters::internal {

Value with_entries_of(Value own, const Value& item) {
  if (!item.is_object()) {
    throw TypeError("metadata must be a dict, got " + std::string(host::type_name(item)));
  }
  for (const auto& [key, value] : item.items()) own[key] = value;
  return own;
}

}  // namespace korvel::interfaces::rag::adapters::internal
