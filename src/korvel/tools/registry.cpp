#include "korvel/tools/registry.hpp"

#include <fmt/format.h>

#include "korvel/errors/tool.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::tools {

namespace {

// Describes a tool from its record alone and refuses to run.
class DescriptorOnlyTool : public Tool {
 public:
  explicit DescriptorOnlyTool(std::shared_ptr<ToolDescriptor> descriptor)
      : descriptor_(std::move(descriptor)) {}

  std::string name() const override { return descriptor_->name; }
  std::string description() const override { return descriptor_->description; }
  Value input_schema() const override {
    const Value& schema = descriptor_->input_schema;
    return schema.is_null() || schema.empty() ? Value::object() : schema;
  }
  bool required() const override { return descriptor_->required; }
  async::Task<Value> execute(Value) override {
    throw errors::ToolError(
        fmt::format("tool {} was registered as metadata only and has no executable implementation",
                    errors::quoted(descriptor_->name)));
    co_return Value();
  }

 private:
  std::shared_ptr<ToolDescriptor> descriptor_;
};

}  // namespace

ToolClass tool_class(std::shared_ptr<const FunctionTool> tool) {
  std::string name = tool->class_name();
  return {.name = std::move(name),
          .make = [tool] { return std::shared_ptr<Tool>(std::make_shared<FunctionTool>(*tool)); }};
}

const ToolClass& ToolRegistry::get(const std::string& name) const {
  if (const ToolClass* item = items_.get(name)) return *item;
  throw errors::ToolNotFoundError(name);
}

void ToolRegistry::register_descriptor(std::shared_ptr<ToolDescriptor> descriptor) {
  const std::string name = descriptor->name;
  descriptors_.insert_or_assign(name, descriptor);
  if (!items_.contains(name)) {
    items_.insert_or_assign(name, ToolClass{.name = "_DescriptorOnlyTool", .make = [descriptor] {
                                              return std::shared_ptr<Tool>(
                                                  std::make_shared<DescriptorOnlyTool>(descriptor));
                                            }});
  }
}

std::shared_ptr<ToolDescriptor> ToolRegistry::get_descriptor(const std::string& name) const {
  const auto* found = descriptors_.get(name);
  return found ? *found : nullptr;
}

std::vector<std::shared_ptr<ToolDescriptor>> ToolRegistry::list_by_category(
    ToolCategory category) const {
  std::vector<std::shared_ptr<ToolDescriptor>> out;
  for (const auto& [_, descriptor] : descriptors_) {
    if (descriptor->category == category) out.push_back(descriptor);
  }
  return out;
}

std::vector<std::shared_ptr<ToolDescriptor>> ToolRegistry::list_by_provider(
    const std::string& provider) const {
  std::vector<std::shared_ptr<ToolDescriptor>> out;
  for (const auto& [_, descriptor] : descriptors_) {
    if (descriptor->provider == provider) out.push_back(descriptor);
  }
  return out;
}

std::vector<std::shared_ptr<ToolDescriptor>> ToolRegistry::search(const std::string& query) const {
  const auto words = host::unicode::split(host::unicode::lower(query));
  std::vector<std::shared_ptr<ToolDescriptor>> out;
  if (words.empty()) return out;
  for (const auto& [_, descriptor] : descriptors_) {
    const std::string text = host::unicode::lower(fmt::format(
        "{} {} {}", descriptor->name, descriptor->description, fmt::join(descriptor->tags, " ")));
    for (const auto& word : words) {
      if (text.find(word) != std::string::npos) {
        out.push_back(descriptor);
        break;
      }
    }
  }
  return out;
}

std::vector<std::shared_ptr<ToolDescriptor>> ToolRegistry::list_tools(bool enabled) const {
  std::vector<std::shared_ptr<ToolDescriptor>> out;
  for (const auto& [_, descriptor] : descriptors_) {
    if (!enabled || is_enabled(descriptor->name)) out.push_back(descriptor);
  }
  return out;
}

}  // namespace korvel::tools
