// Reading the caller's runtime context by attribute, for the built-in components.
#pragma once

#include <string>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/prompt/context_types.hpp"

namespace korvel::runtime::prompt::internal {

// The attribute `name` of the context's runtime context; null when there is no runtime context
// or it offers no such attribute.
inline Value runtime_attribute(const PromptContext& context, std::string_view name) {
  if (!context.runtime) return nullptr;
  return context.runtime->get(name).value_or(nullptr);
}

// A value that goes into a prompt unchanged must be text; anything else has no length to
// estimate.
inline const std::string& require_text(const Value& value, std::string_view name) {
  if (!value.is_string()) {
    throw host::TypeError(std::string(name) + " must be text, got " +
                          std::string(host::type_name(value)));
  }
  return value.get_ref<const std::string&>();
}

}  // namespace korvel::runtime::prompt::internal
