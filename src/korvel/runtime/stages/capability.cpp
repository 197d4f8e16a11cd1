#include "korvel/runtime/stages/capability.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::runtime {

namespace {

// Read in place: the hints are not kept, and a copy would cost every request allocations.
const Value& hints_of(const RuntimeContext& context) {
  static const Value none = Value::object();
  if (const Value* hints = host::find_key(context.extensions, "capability_hints");
      hints && host::truthy(*hints))
    return *hints;
  if (!context.request) return none;
  const Value& metadata = context.request->metadata;
  if (!metadata.is_object() || metadata.empty()) return none;
  const Value* hints = host::find_key(metadata, "capability_hints");
  return hints ? *hints : none;
}

std::optional<std::string> text_or_null(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

async::Task<StageResult> CapabilityResolutionStage::execute(RuntimeContext& context,
                                                            NextStage next_stage) {
  const Value& hints = hints_of(context);
  if (!hints.is_object())
    throw TypeError(fmt::format("capability hints must be a map, not {}", host::type_name(hints)));
  const Value* type = host::find_key(hints, "type");
  context.capability_type =
      type && !type->is_null() ? text_or_null(*type) : std::string(CapabilityType::CHAT);
  if (const Value* provider = host::find_key(hints, "provider"))
    context.provider_name = text_or_null(*provider);
  if (const Value* model = host::find_key(hints, "model"))
    context.model_name = text_or_null(*model);
  if (const Value* agent = host::find_key(hints, "agent"))
    context.agent_name = text_or_null(*agent);
  co_return co_await next_stage(context);
}

}  // namespace korvel::runtime
