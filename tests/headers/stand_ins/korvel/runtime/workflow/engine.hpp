// What the runtime/workflow/engine.hpp example leaves to the reader.
#pragma once

#include <iostream>

#include <korvel/runtime/workflow/contracts.hpp>
#include <korvel/runtime/workflow/interfaces.hpp>

namespace example {
extern const korvel::runtime::workflow::WorkflowDefinition& definition;
class MyToolNode : public korvel::runtime::workflow::WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "tool"; }
  korvel::async::Task<korvel::runtime::workflow::NodeOutput> execute(
      const korvel::runtime::workflow::NodeDefinition& node,
      const korvel::runtime::workflow::WorkflowContext& context) override;
  korvel::async::Task<bool> validate(
      const korvel::runtime::workflow::NodeDefinition& node) override;
};
}  // namespace example
