// `ToolRegistry`: the in-process catalogue of the tools one runtime can run.
//
// It keeps tool classes (things that make a new `Tool` without arguments) by name, beside them
// the catalogue record of each tool and a set of switched-off names; the three are independent.
// A record registered for a name without a class gets a descriptor-only class that describes the
// tool from the record and refuses to run it. Records are shared, never copied: a later change to
// a registered descriptor is seen by every listing.
//
//   ToolRegistry registry;
//   registry.register_("echo", tool_class<Echo>());
//   registry.register_descriptor(
//       std::make_shared<ToolDescriptor>(ToolDescriptor{.name = "search"}));
//   registry.disable("echo");
//   registry.get("echo").make();   // a new Echo, disabled or not
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/core/registry.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/tools/base.hpp"
#include "korvel/tools/contracts.hpp"
#include "korvel/tools/decorator.hpp"

namespace korvel::tools {

// A tool class: its bare name and how to make a new instance without arguments.
struct ToolClass {
  std::string name{};
  std::function<std::shared_ptr<Tool>()> make{};
};

// The class of the default-constructible tool type `T`.
template <class T>
ToolClass tool_class() {
  return {.name = std::string(host::type_ref<T>().name()),
          .make = [] { return std::shared_ptr<Tool>(std::make_shared<T>()); }};
}

// The class of a function tool: every instance is a copy of `tool` (which holds no call state).
ToolClass tool_class(std::shared_ptr<const FunctionTool> tool);

class ToolRegistry : public core::Registry<ToolClass> {
 public:
  // True when a class is registered under `name` (disabled or not).
  bool has(const std::string& name) const { return contains(name); }
  // The class under `name`; ToolNotFoundError when none.
  const ToolClass& get(const std::string& name) const override;

  // Stores `descriptor` under its name (replacing an earlier record in place) and, when the name
  // has no class yet, a descriptor-only class bound to this record.
  void register_descriptor(std::shared_ptr<ToolDescriptor> descriptor);
  // The record under `name`, or null.
  std::shared_ptr<ToolDescriptor> get_descriptor(const std::string& name) const;

  // Records of `category` / of `provider`, in registration order, disabled ones included.
  std::vector<std::shared_ptr<ToolDescriptor>> list_by_category(ToolCategory category) const;
  std::vector<std::shared_ptr<ToolDescriptor>> list_by_provider(const std::string& provider) const;

  // Switches `name` off or on; a name need not be registered.
  void disable(const std::string& name) { disabled_.insert(name); }
  void enable(const std::string& name) { disabled_.erase(name); }
  // False only for a disabled name.
  bool is_enabled(const std::string& name) const { return !disabled_.contains(name); }

  // Records whose "name description tags" text contains any word of `query` (both lower-cased),
  // in registration order, disabled ones included; a query without words finds nothing.
  std::vector<std::shared_ptr<ToolDescriptor>> search(const std::string& query) const;
  // All records in registration order; with `enabled`, without the disabled names.
  std::vector<std::shared_ptr<ToolDescriptor>> list_tools(bool enabled = true) const;

 private:
  host::OrderedMap<std::string, std::shared_ptr<ToolDescriptor>> descriptors_;
  host::TextHashSet disabled_;
};

}  // namespace korvel::tools
