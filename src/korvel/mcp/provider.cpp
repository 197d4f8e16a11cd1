#include "korvel/mcp/provider.hpp"

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/text.hpp"
#include "korvel/mcp/client.hpp"

namespace korvel::mcp {

MCPToolProvider::MCPToolProvider(std::shared_ptr<interfaces::ai::MCPServer> client,
                                 MCPToolProviderOptions options)
    : client_(std::move(client)), options_(std::move(options)) {}

async::Task<std::shared_ptr<const MCPToolProvider::Table>> MCPToolProvider::tools() {
  if (!cache_) {
    auto listed = co_await client_->list_tools();
    auto table = std::make_shared<Table>();
    for (auto& entry : listed) {
      table->insert_or_assign(as_string(at_key(entry, "name")), std::move(entry));
    }
    cache_ = std::move(table);
  }
  co_return cache_;
}

tools::ToolDescriptor MCPToolProvider::descriptor(const Value& entry) const {
  tools::ToolDescriptor descriptor;
  descriptor.name = as_string(at_key(entry, "name"));
  descriptor.version = "1.0";
  descriptor.category = tools::ToolCategory::CUSTOM;
  descriptor.provider = options_.name;
  if (const Value* text = find_key(entry, "description"); text && text->is_string()) {
    descriptor.description = text->get<std::string>();
  }
  const Value* schema = find_key(entry, "inputSchema");
  descriptor.input_schema = schema && schema->is_object() && !schema->empty()
                                ? *schema
                                : Value{{"type", "object"}, {"properties", Value::object()}};
  return descriptor;
}

async::Task<bool> MCPToolProvider::has_tool(std::string name) {
  co_return (co_await tools())->contains(name);
}

async::Task<tools::ToolDescriptor> MCPToolProvider::describe(std::string name) {
  auto table = co_await tools();
  const Value* entry = table->get(name);
  if (!entry) throw KeyError("MCP tool not found: " + name);
  co_return descriptor(*entry);
}

async::Task<std::vector<tools::ToolDescriptor>> MCPToolProvider::list_tools() {
  auto table = co_await tools();
  std::vector<tools::ToolDescriptor> descriptors;
  for (const auto& [name, entry] : *table) descriptors.push_back(descriptor(entry));
  co_return descriptors;
}

async::Task<Value> MCPToolProvider::execute(core::ToolCall tool_call, tools::ToolContextPtr) {
  co_return extract_content(
      co_await client_->call_tool(std::move(tool_call.name), std::move(tool_call.arguments)));
}

Value MCPToolProvider::extract_content(const Value& result) {
  if (!result.is_object()) return result;
  std::optional<std::string> text;
  if (const Value* content = find_key(result, "content"); content && content->is_array()) {
    for (const Value& item : *content) {
      if (!item.is_object() || item.value("type", Value()) != "text") continue;
      const Value* piece = find_key(item, "text");
      // Appended in place: a result of many small parts costs its length, not its square.
      if (text) {
        *text += '\n';
      } else {
        text.emplace();
      }
      // A text that is no text (null, a number, a list) reads as its printed form: the server ran
      // the call, so failing here would have it sent again.
      if (piece)
        *text += piece->is_string() ? piece->get_ref<const std::string&>() : host::str_form(*piece);
    }
  }
  if (const Value* error = find_key(result, "isError"); error && truthy(*error)) {
    throw MCPError(std::nullopt, text && !text->empty() ? *text : "MCP tool returned an error",
                   result);
  }
  if (text) return *text;
  return result;
}

async::Task<bool> MCPToolProvider::health_check() {
  async::CancelMark mark;
  try {
    co_await tools();
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  } catch (const async::CancelledError&) {
    if (mark.caller_cancelled()) throw;  // the caller's cancel; any other is one more failure
    co_return false;
  }
}

}  // namespace korvel::mcp
