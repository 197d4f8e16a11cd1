#include "korvel/runtime/workflow/edges.hpp"

#include <string>

#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::workflow {
namespace {

using host::Value;

const Value* lookup(std::initializer_list<const Value*> layers, const std::string& key) {
  for (auto layer = std::rbegin(layers); layer != std::rend(layers); ++layer) {
    if (*layer == nullptr) continue;
    if (const Value* value = host::find_key(**layer, key)) return value;
  }
  return nullptr;
}

}  // namespace

bool matches(std::string_view condition, std::initializer_list<const Value*> layers) {
  std::string_view op = "==";
  std::size_t at = condition.find(op);
  if (at == std::string_view::npos) {
    op = "!=";
    at = condition.find(op);
  }
  if (at == std::string_view::npos) {
    const Value* value = lookup(layers, host::unicode::strip(condition));
    return value != nullptr && host::truthy(*value);
  }
  const std::string key = host::unicode::strip(condition.substr(0, at));
  const std::string expected =
      host::unicode::strip(host::unicode::strip(condition.substr(at + op.size())), "'\"");
  const Value* value = lookup(layers, key);
  const bool equal = (value ? host::str_form(*value) : std::string("None")) == expected;
  return op == "==" ? equal : !equal;
}

bool matches(std::string_view condition, const Value& values) {
  return matches(condition, {&values});
}

async::Task<bool> SuccessEdge::evaluate(const EdgeDefinition&, const NodeOutput& node_output,
                                        const WorkflowContext&) {
  co_return node_output.success;
}

async::Task<bool> FailureEdge::evaluate(const EdgeDefinition&, const NodeOutput& node_output,
                                        const WorkflowContext&) {
  co_return !node_output.success;
}

async::Task<bool> ConditionEdge::evaluate(const EdgeDefinition& edge, const NodeOutput& node_output,
                                          const WorkflowContext& context) {
  if (!edge.condition || edge.condition->empty()) co_return node_output.success;
  co_return matches(*edge.condition, {&context.channels, &context.variables, &node_output.output});
}

}  // namespace korvel::runtime::workflow
