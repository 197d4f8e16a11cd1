// An executor of the tests' own, "probe": it records what it saw and behaves as its configuration
// says ("sleep_ms" on the loop, then success, or failure with "error"; "fail_items" fails the
// elements of a map whose input "item" is listed). It counts how many of its runs are in flight.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow::nodes::test {

class ProbeNode : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "probe"; }

  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }

  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override {
    seen.push_back(context);
    ++in_flight;
    peak = std::max(peak, in_flight);
    const Value* sleep_ms = host::find_key(node.config, "sleep_ms");
    const Value* item = host::find_key(context.input, "item");
    try {
      if (sleep_ms != nullptr) {
        // Elements may sleep by their item: a number item sleeps that many times sleep_ms.
        const double factor = item != nullptr && item->is_number() ? item->get<double>() : 1.0;
        co_await async::sleep(sleep_ms->get<double>() * factor);
      }
    } catch (const async::CancelledError&) {
      --in_flight;
      ++cancelled;
      throw;
    }
    --in_flight;
    bool failing = host::find_key(node.config, "fail") != nullptr;
    if (const Value* fail_items = host::find_key(node.config, "fail_items"); fail_items && item) {
      failing = std::find(fail_items->begin(), fail_items->end(), *item) != fail_items->end();
    }
    if (failing) {
      const Value* error = host::find_key(node.config, "error");
      NodeOutput out{.node_name = node.name, .success = false};
      if (error == nullptr && item != nullptr) out.error = "failed " + host::str_form(*item);
      if (error != nullptr && !error->is_null()) out.error = error->get<std::string>();
      co_return out;
    }
    co_return NodeOutput{.node_name = node.name,
                         .success = true,
                         .output = {{"item", item != nullptr ? *item : Value()},
                                    {"workflow_id", context.workflow_id}}};
  }

  std::vector<WorkflowContext> seen;
  std::int64_t in_flight = 0;
  std::int64_t peak = 0;
  std::int64_t cancelled = 0;
};

}  // namespace korvel::runtime::workflow::nodes::test
