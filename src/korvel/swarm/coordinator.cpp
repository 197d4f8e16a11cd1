#include "korvel/swarm/coordinator.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "korvel/host/not_null.hpp"
#include "korvel/host/text.hpp"

namespace korvel::swarm {
namespace {

using runtime::agent::AgentResult;
using runtime::agent::AgentStatus;

// Adds an integer (never a boolean) token count to `counter`, staying inside the 64-bit range.
void add_tokens(std::int64_t& counter, const Value* count) {
  if (count == nullptr || !count->is_number_integer()) return;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (count->is_number_unsigned() &&
      count->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
    counter = max;
    return;
  }
  const auto value = count->get<std::int64_t>();
  if (__builtin_add_overflow(counter, value, &counter)) counter = value > 0 ? max : min;
}

void count_own_spend(const Value& map, SwarmSpend& spend) {
  if (const Value* cost = host::find_key(map, "cost"); cost && host::is_number(*cost)) {
    spend.cost += cost->get<double>();
  }
  const Value* usage = host::find_key(map, "usage");
  if (usage == nullptr || !usage->is_object()) return;
  add_tokens(spend.usage.total_input_tokens, host::find_key(*usage, "prompt_tokens"));
  add_tokens(spend.usage.total_output_tokens, host::find_key(*usage, "completion_tokens"));
  add_tokens(spend.usage.total_tokens, host::find_key(*usage, "total_tokens"));
}

const Value* entry_or_null(const Value& map, std::string_view key) {
  return map.is_object() ? host::find_key(map, key) : nullptr;
}

}  // namespace

SwarmSpend aggregate_spend(const Value& output) {
  // A `Value` tree neither shares nor cycles, so a plain depth-first walk (an explicit stack: no
  // nesting depth can exhaust the call stack) visits each container once. Children are pushed in
  // reverse so that a map counts its own spend before anything below it, children in order.
  SwarmSpend spend;
  std::vector<const Value*> stack{&output};
  while (!stack.empty()) {
    const Value* node = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (node->is_object()) count_own_spend(*node, spend);
    for (auto it = node->rbegin(); it != node->rend(); ++it) stack.push_back(&*it);
  }
  return spend;
}

std::string render_output(const Value& output, const Value& error) {
  const Value* contributions = entry_or_null(output, "contributions");
  const bool has_contributions = contributions != nullptr && host::truthy(*contributions);
  if (host::truthy(error) && !has_contributions) return host::str_form(error);
  if (output.is_object()) {
    if (has_contributions && contributions->is_object()) {
      std::string lines;
      for (const auto& [name, contribution] : contributions->items()) {
        if (!lines.empty()) lines += '\n';
        const Value* text = &contribution;
        if (contribution.is_object()) {
          static const Value null_value;
          text = host::find_key(contribution, "output");
          if (text == nullptr) text = &null_value;
        }
        lines += name + ": " + host::str_form(*text);
      }
      return lines;
    }
    if (const Value* own = host::find_key(output, "output")) return host::str_form(*own);
  }
  return host::str_form(output);
}

SwarmCoordinatorImpl::SwarmCoordinatorImpl(
    std::shared_ptr<interfaces::CollaborationEngine> collaboration)
    : collaboration_(host::not_null(std::move(collaboration), "collaboration")) {}

async::Task<AgentResult> SwarmCoordinatorImpl::coordinate(std::vector<std::string> agents,
                                                          std::string task,
                                                          runtime::agent::AgentContext context) {
  interfaces::Tenant tenant;
  if (const Value* given = entry_or_null(context.metadata, "tenant"); given && given->is_string()) {
    tenant = given->get<std::string>();
  }
  types::CollaborationRequest request{.request_id = context.request_id.value_or("swarm"),
                                      .strategy = types::CollaborationStrategyType::PEER_TO_PEER,
                                      .participants = agents,
                                      .task = Value{{"input", std::move(task)}}};
  types::CollaborationResult result =
      co_await collaboration_->collaborate(std::move(request), tenant);

  const bool usable = result.status == "completed" || result.status == "partial";
  Value metadata{{"participants", std::move(agents)},
                 {"status", result.status},
                 {"tenant", tenant ? Value(*tenant) : Value()}};
  Value error;
  if (const Value* found = entry_or_null(result.metadata, "error")) error = *found;
  if (host::truthy(error)) metadata["error"] = error;
  SwarmSpend spend = aggregate_spend(result.output);
  co_return AgentResult{.output = render_output(result.output, error),
                        .name = "swarm",
                        .type = "swarm",
                        .iterations = 1,
                        .calls = {},
                        .usage = spend.usage,
                        .cost = spend.cost,
                        .status = usable ? AgentStatus::COMPLETED : AgentStatus::ERROR,
                        .metadata = std::move(metadata)};
}

}  // namespace korvel::swarm
