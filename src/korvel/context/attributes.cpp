#include "korvel/context/attributes.hpp"

#include <map>
#include <string>
#include <utility>

#include "korvel/host/record.hpp"

namespace korvel::context {
namespace {

// A record seen through its fields: each field of its `Value` form is an attribute holding data,
// except those named in `objects_` or `lists_`, which hold objects.
class FieldAttributes : public host::AttributeSource {
 public:
  explicit FieldAttributes(Value fields) : fields_(std::move(fields)) {}

  void add_object(std::string name, host::AttributeObject object) {
    fields_.erase(name);
    objects_.emplace(std::move(name), std::move(object));
  }
  void add_objects(std::string name, std::vector<host::AttributeObject> list) {
    fields_.erase(name);
    lists_.emplace(std::move(name), std::move(list));
  }

  std::optional<Value> get(std::string_view name) const override {
    auto it = fields_.find(std::string(name));
    if (it == fields_.end()) return std::nullopt;
    return *it;
  }
  host::AttributeObject object(std::string_view name) const override {
    auto it = objects_.find(std::string(name));
    return it == objects_.end() ? nullptr : it->second;
  }
  std::optional<std::vector<host::AttributeObject>> objects(std::string_view name) const override {
    auto it = lists_.find(std::string(name));
    if (it == lists_.end()) return std::nullopt;
    return it->second;
  }

 private:
  Value fields_;
  std::map<std::string, host::AttributeObject, std::less<>> objects_;
  std::map<std::string, std::vector<host::AttributeObject>, std::less<>> lists_;
};

}  // namespace

host::AttributeObject attributes(AIContext context) {
  auto source = std::make_shared<FieldAttributes>(host::to_value(context));
  source->add_object("memory", attributes(std::move(context.memory)));
  source->add_object("knowledge", attributes(std::move(context.knowledge)));
  source->add_object("tools", attributes(std::move(context.tools)));
  source->add_object("workflow", attributes(std::move(context.workflow)));
  source->add_object("conversation", attributes(std::move(context.conversation)));
  return source;
}

host::AttributeObject attributes(MemoryContext context) {
  std::vector<host::AttributeObject> entries;
  entries.reserve(context.entries.size());
  for (const auto& record : context.entries) entries.push_back(attributes(record));
  auto source = std::make_shared<FieldAttributes>(host::to_value(context));
  source->add_objects("entries", std::move(entries));
  return source;
}

host::AttributeObject attributes(KnowledgeContext context) {
  return std::make_shared<FieldAttributes>(host::to_value(context));
}

host::AttributeObject attributes(ToolContext context) {
  return std::make_shared<FieldAttributes>(host::to_value(context));
}

host::AttributeObject attributes(WorkflowContext context) {
  return std::make_shared<FieldAttributes>(host::to_value(context));
}

host::AttributeObject attributes(ConversationContext context) {
  return std::make_shared<FieldAttributes>(host::to_value(context));
}

host::AttributeObject attributes(const memory::MemoryRecord& record) {
  return std::make_shared<FieldAttributes>(host::to_value(record));
}

}  // namespace korvel::context
