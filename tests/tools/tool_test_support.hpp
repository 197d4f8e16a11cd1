// Small tools and providers the tool suites share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/tools/base.hpp"
#include "korvel/tools/providers.hpp"

namespace korvel::tools::testing {

// Answers its arguments; counts instances.
class EchoTool : public Tool {
 public:
  inline static int instances = 0;
  EchoTool() { ++instances; }
  std::string name() const override { return "echo"; }
  std::string description() const override { return "Echoes its arguments"; }
  async::Task<Value> execute(Value arguments) override { co_return arguments; }
};

// Requires permissions, given as a list with a repeat, and marks itself required.
class GuardedTool : public Tool {
 public:
  std::string name() const override { return "guarded"; }
  std::string description() const override { return "Needs a grant"; }
  bool required() const override { return true; }
  Value required_permissions() const override {
    return Value::array({"tool:guarded:run", "tool:admin"});
  }
  async::Task<Value> execute(Value) override { co_return "ran"; }
};

// A provider that serves named tools from a fixed list, answering each call with `answer`.
class ListProvider : public ToolProvider {
 public:
  ListProvider(std::string name, int priority, std::vector<ToolDescriptor> tools,
               bool healthy = true)
      : name_(std::move(name)), priority_(priority), tools_(std::move(tools)), healthy_(healthy) {}
  std::string name() const override { return name_; }
  int priority() const override { return priority_; }
  async::Task<bool> has_tool(std::string name) override {
    for (const auto& t : tools_) {
      if (t.name == name) co_return true;
    }
    co_return false;
  }
  async::Task<ToolDescriptor> describe(std::string name) override {
    for (const auto& t : tools_) {
      if (t.name == name) co_return t;
    }
    co_return ToolDescriptor{};
  }
  async::Task<std::vector<ToolDescriptor>> list_tools() override { co_return tools_; }
  async::Task<Value> execute(core::ToolCall call, ToolContextPtr) override {
    co_return Value{{"by", name_}, {"tool", call.name}};
  }
  async::Task<bool> health_check() override { co_return healthy_; }

 private:
  std::string name_;
  int priority_;
  std::vector<ToolDescriptor> tools_;
  bool healthy_;
};

inline ToolDescriptor descriptor(std::string name, std::string provider = "list") {
  return ToolDescriptor{.name = std::move(name),
                        .version = "1",
                        .category = ToolCategory::CUSTOM,
                        .provider = std::move(provider),
                        .description = "d"};
}

}  // namespace korvel::tools::testing
