// Tool providers: the sources of executable tools that the tool runtime reaches by name.
//
// `ToolProvider` is the interface (the local registry provider below; MCP providers elsewhere).
// `ToolProviderRegistry` keeps the providers of one runtime by name and hands them out by
// ascending priority (stable). `RegistryProvider` ("registry", priority 50) serves the tools of
// a `ToolRegistry`, making a fresh tool instance for every describe and execute.
//
//   auto tools = std::make_shared<ToolRegistry>();
//   ToolProviderRegistry providers;
//   providers.register_(std::make_shared<RegistryProvider>(tools));
//   for (auto& p : providers.list_by_priority()) co_await p->list_tools();
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/core/types.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/tools/context.hpp"
#include "korvel/tools/contracts.hpp"
#include "korvel/tools/registry.hpp"

namespace korvel::tools {

class ToolProvider {
 public:
  virtual ~ToolProvider() = default;

  // The key under which a provider registry stores the provider.
  virtual std::string name() const = 0;
  // Lower numbers are consulted first.
  virtual int priority() const = 0;
  // False, not an error, for a tool the provider does not serve.
  virtual async::Task<bool> has_tool(std::string name) = 0;
  // The descriptor of a tool for which `has_tool` answered true.
  virtual async::Task<ToolDescriptor> describe(std::string name) = 0;
  // The descriptors of the tools the provider offers.
  virtual async::Task<std::vector<ToolDescriptor>> list_tools() = 0;
  // Runs the call and answers the tool's raw output; errors propagate. `context` is the
  // caller's; a provider may ignore it.
  virtual async::Task<Value> execute(core::ToolCall tool_call, ToolContextPtr context) = 0;
  // Whether the provider can serve; discovery skips a provider that answers false.
  virtual async::Task<bool> health_check() = 0;
};

using ToolProviderPtr = std::shared_ptr<ToolProvider>;

class ToolProviderRegistry {
 public:
  // Stores `provider` under its name, replacing an entry of that name in place.
  void register_(ToolProviderPtr provider);
  // Removes the entry under `name` and answers true; false without change when there is none or,
  // with `expect`, when the entry is another object.
  bool unregister(const std::string& name, const ToolProviderPtr& expect = nullptr);
  // The provider under `name`, or null.
  ToolProviderPtr get(const std::string& name) const;
  // The registered names in registration order.
  std::vector<std::string> list_providers() const { return providers_.keys(); }
  // The providers by ascending priority, equal priorities in registration order.
  std::vector<ToolProviderPtr> list_by_priority() const;

 private:
  host::OrderedMap<std::string, ToolProviderPtr> providers_;
};

// Serves the tools of a `ToolRegistry`: enabled ones only for `has_tool` and `list_tools`;
// `describe` and `execute` reach disabled ones too. Holds the registry by reference.
class RegistryProvider : public ToolProvider {
 public:
  explicit RegistryProvider(std::shared_ptr<ToolRegistry> registry, int priority = 50)
      : registry_(std::move(registry)), priority_(priority) {}

  std::string name() const override { return "registry"; }
  int priority() const override { return priority_; }
  async::Task<bool> has_tool(std::string name) override;
  // The registered record (relabelled "registry", completed with the instance's `required` and
  // extra permissions), or a record built from a new instance (version "1.0", category CUSTOM).
  async::Task<ToolDescriptor> describe(std::string name) override;
  async::Task<std::vector<ToolDescriptor>> list_tools() override;
  // Runs a new instance of the registered tool with the call's arguments; ToolNotFoundError for
  // an unregistered name, TypeError for arguments that are no map.
  async::Task<Value> execute(core::ToolCall tool_call, ToolContextPtr context) override;
  async::Task<bool> health_check() override { co_return true; }

 private:
  ToolDescriptor describe_now(const std::string& name) const;

  std::shared_ptr<ToolRegistry> registry_;
  int priority_;
};

}  // namespace korvel::tools
