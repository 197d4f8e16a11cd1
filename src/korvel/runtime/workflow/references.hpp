// `$`-references: how a value in a node's configuration stands for a value of the running
// workflow, and the small helpers every node executor shares.
//
// A text that starts with "$input.", "$var.", "$state." or "$channels." names a key of the run's
// input, variables or channels (the whole rest is the key: dots select nothing nested);
// "$nodes.<node>.<key>" names a key of an earlier node's output. Any other text, and a reference
// anywhere but at the start, is plain text.
//
//   using namespace korvel::runtime::workflow;
//   WorkflowContext context{.workflow_id = "w", .workflow_name = "demo",
//                           .input = {{"city", "Paris"}}};
//   korvel::Value config = resolve(korvel::Value{{"q", "$input.city"}, {"n", 3}}, context);
//   // config: {"q": "Paris", "n": 3}
//   resolve("$input.zip", context);  // KeyError 'zip'
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/contracts.hpp"

namespace korvel::runtime::workflow {

// `value` with every reference replaced by the value it names, at any depth of maps and lists
// (map keys are never resolved). A found value is returned as stored, not resolved again.
// Raises KeyError, whose text is the missing key or node name in display form ('city'), for a
// reference to a key, channel, variable, node or output key that is not there. `context` is only
// read.
Value resolve(const Value& value, const WorkflowContext& context);

// A configuration entry with its references resolved, or the failed output that ends the node.
struct ConfigEntry {
  Value value{};
  std::optional<NodeOutput> failure{};
};

// The entry `key` of `node.config`, resolved as `resolve` does. An absent entry fails with
// "missing '<key>' in config" unless `absent` gives the value it stands for (taken as it is); a
// reference to something that is not there fails with "unresolved '$' reference in config: "
// and the missing name in display form.
ConfigEntry resolve_config_entry(const NodeDefinition& node, std::string_view key,
                                 const WorkflowContext& context,
                                 std::optional<Value> absent = std::nullopt);

// A failed output of `node`: its name, `success` false and `error` = `message`; every other field
// keeps its default.
NodeOutput fail(const NodeDefinition& node, std::string message);

// A new map of the run's input entries, then its variables' (a variable wins on an equal key).
Value scope(const WorkflowContext& context);

}  // namespace korvel::runtime::workflow
