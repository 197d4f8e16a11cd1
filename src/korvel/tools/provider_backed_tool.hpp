// `ProviderBackedTool`: a catalogue record turned back into an executable tool whose calls go
// through a `ToolRuntime` (provider lookup, permissions, validation, breaker, time-out, retries).
//
// Each execution sends one call ("select_" + 12 hex digits) pinned to the descriptor's provider
// when it names one, with a context granting the wrapper's `permissions` (none by default: a
// host grants what the wrapped tool needs). A failed result raises ToolExecutionError; the
// runtime's refusals pass through unchanged.
//
//   ProviderBackedTool tool(runtime, found, {.permissions = {"tool:search:*"}});
//   Value out = co_await tool.execute(Value{{"q", "korvel"}});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/tools/base.hpp"
#include "korvel/tools/contracts.hpp"
#include "korvel/tools/runtime.hpp"

namespace korvel::tools {

struct ProviderBackedToolOptions {
  bool required = false;
  // The grant of the wrapper's own executions.
  std::vector<std::string> permissions{};
};

class ProviderBackedTool : public Tool {
 public:
  // `descriptor` is shared and read on every access.
  ProviderBackedTool(std::shared_ptr<ToolRuntime> runtime,
                     std::shared_ptr<const ToolDescriptor> descriptor,
                     ProviderBackedToolOptions options = {})
      : runtime_(std::move(runtime)),
        descriptor_(std::move(descriptor)),
        required_(options.required),
        permissions_(std::move(options.permissions)) {}

  std::string name() const override { return descriptor_->name; }
  std::string description() const override { return descriptor_->description; }
  Value input_schema() const override { return descriptor_->input_schema; }
  bool required() const override { return required_; }
  Value required_permissions() const override {
    Value out = Value::array();
    for (const auto& permission : descriptor_->required_permissions) out.push_back(permission);
    return out;
  }
  async::Task<Value> execute(Value arguments) override;

 private:
  std::shared_ptr<ToolRuntime> runtime_;
  std::shared_ptr<const ToolDescriptor> descriptor_;
  bool required_;
  std::vector<std::string> permissions_;
};

}  // namespace korvel::tools
