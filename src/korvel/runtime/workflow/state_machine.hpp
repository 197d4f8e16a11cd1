// The status moves a workflow run and a node may make, and two machines that refuse the others.
//
// Each table maps a status to the set of statuses allowed next; a status with an empty set is
// final. A refused move raises ValueError and leaves the machine where it was.
//
//   using namespace korvel::runtime::workflow;
//   WorkflowStateMachine machine;             // CREATED
//   machine.transition(WorkflowStatus::RUNNING);
//   machine.transition(WorkflowStatus::COMPLETED);
//   machine.transition(WorkflowStatus::RUNNING);  // ValueError: completed → running
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "korvel/runtime/workflow/contracts.hpp"

namespace korvel::runtime::workflow {

// A set of members of the status enumeration `E`, as bits.
template <class E>
class StatusSet {
 public:
  constexpr StatusSet() = default;
  constexpr StatusSet(std::initializer_list<E> members) {
    for (E member : members) bits_ |= bit(member);
  }
  constexpr bool contains(E member) const { return (bits_ & bit(member)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const StatusSet&) const = default;

 private:
  static constexpr std::uint32_t bit(E member) {
    return std::uint32_t{1} << static_cast<std::size_t>(member);
  }
  std::uint32_t bits_ = 0;
};

// Allowed next statuses, indexed by the current one. CHECKPOINTED and ARCHIVED have empty sets
// and occur in none: nothing moves into or out of them.
inline constexpr std::array<StatusSet<WorkflowStatus>, 10> WORKFLOW_TRANSITIONS = [] {
  using S = WorkflowStatus;
  std::array<StatusSet<S>, 10> table{};
  table[static_cast<std::size_t>(S::CREATED)] = {S::QUEUED, S::RUNNING};
  table[static_cast<std::size_t>(S::QUEUED)] = {S::RUNNING, S::CANCELLED};
  table[static_cast<std::size_t>(S::RUNNING)] = {S::WAITING, S::PAUSED, S::COMPLETED, S::FAILED,
                                                 S::CANCELLED};
  table[static_cast<std::size_t>(S::WAITING)] = {S::RUNNING, S::PAUSED, S::CANCELLED};
  table[static_cast<std::size_t>(S::PAUSED)] = {S::RUNNING, S::CANCELLED};
  table[static_cast<std::size_t>(S::FAILED)] = {S::RUNNING};
  return table;
}();

inline constexpr std::array<StatusSet<NodeStatus>, 7> NODE_TRANSITIONS = [] {
  using S = NodeStatus;
  std::array<StatusSet<S>, 7> table{};
  table[static_cast<std::size_t>(S::PENDING)] = {S::RUNNING, S::SKIPPED};
  table[static_cast<std::size_t>(S::RUNNING)] = {S::COMPLETED, S::FAILED, S::WAITING, S::RETRYING};
  table[static_cast<std::size_t>(S::FAILED)] = {S::RETRYING};
  table[static_cast<std::size_t>(S::WAITING)] = {S::RUNNING};
  table[static_cast<std::size_t>(S::RETRYING)] = {S::RUNNING};
  return table;
}();

// The status of one run; starts CREATED.
class WorkflowStateMachine {
 public:
  WorkflowStateMachine() = default;
  WorkflowStatus status() const { return status_; }
  // Moves to `new_status`, or raises ValueError "Invalid transition: <from> → <to>".
  void transition(WorkflowStatus new_status);

 private:
  WorkflowStatus status_ = WorkflowStatus::CREATED;
};

// The status of one node; starts PENDING.
class NodeStateMachine {
 public:
  NodeStateMachine() = default;
  NodeStatus status() const { return status_; }
  // Moves to `new_status`, or raises ValueError "Invalid node transition: <from> → <to>".
  void transition(NodeStatus new_status);

 private:
  NodeStatus status_ = NodeStatus::PENDING;
};

}  // namespace korvel::runtime::workflow
