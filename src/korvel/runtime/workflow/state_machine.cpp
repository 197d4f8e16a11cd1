#include "korvel/runtime/workflow/state_machine.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::workflow {
namespace {

template <class E, std::size_t N>
void move(E& status, E new_status, const std::array<StatusSet<E>, N>& table,
          std::string_view prefix) {
  if (!table[static_cast<std::size_t>(status)].contains(new_status)) {
    throw host::ValueError(fmt::format("{}{} \u2192 {}", prefix, host::to_string(status),
                                       host::to_string(new_status)));
  }
  status = new_status;
}

}  // namespace

void WorkflowStateMachine::transition(WorkflowStatus new_status) {
  move(status_, new_status, WORKFLOW_TRANSITIONS, "Invalid transition: ");
}

void NodeStateMachine::transition(NodeStatus new_status) {
  move(status_, new_status, NODE_TRANSITIONS, "Invalid node transition: ");
}

}  // namespace korvel::runtime::workflow
