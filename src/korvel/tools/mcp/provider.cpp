#include "korvel/tools/mcp/provider.hpp"

#include <fmt/format.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/errors/base.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/mcp/errors.hpp"

namespace korvel::tools::mcp {

namespace {

logging::NamedLogger& provider_log() {
  static auto log = logging::get_named_logger("korvel.tools.mcp.provider");
  return *log;
}

// Tool names come from the server: they must be usable as names and safe to show.
bool usable_tool_name(const Value* name) {
  if (!name || !name->is_string()) return false;
  const auto& text = name->get_ref<const std::string&>();
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// An unusable name as the warning shows it: text cleaned and quoted, anything else in its display
// form, which any value has.
std::string shown_name(const Value* name) {
  if (!name) return "no name";
  return errors::quoted(name->is_string() ? name->get_ref<const std::string&>()
                                          : host::repr(*name));
}

}  // namespace

MCPToolProvider::MCPToolProvider(std::shared_ptr<MCPSession> session,
                                 MCPToolProviderOptions options)
    : session_(std::move(session)), options_(std::move(options)) {}

std::string MCPToolProvider::exposed(const std::string& server_name) const {
  return options_.prefix.empty() ? server_name : options_.prefix + ":" + server_name;
}

async::Task<std::vector<std::string>> MCPToolProvider::refresh() {
  auto listed = co_await session_->tools_list();
  auto table = std::make_shared<Table>();
  for (auto& tool : listed) {
    const Value* name = tool.is_object() ? find_key(tool, "name") : nullptr;
    if (!usable_tool_name(name)) {
      provider_log().warning(
          fmt::format("mcp server {} listed a tool without a usable name; skipped: {}",
                      errors::quoted(options_.name), shown_name(name)));
      continue;
    }
    table->insert_or_assign(exposed(name->get<std::string>()), std::move(tool));
  }
  table_ = std::move(table);
  co_return table_->keys();
}

async::Task<bool> MCPToolProvider::has_tool(std::string name) {
  co_return !session_->closed() && table_->contains(name);
}

const Value& MCPToolProvider::entry(const std::string& name) const {
  const Value* found = table_->get(name);
  if (!found) throw MCPError("unknown mcp tool: " + name);
  return *found;
}

ToolDescriptor MCPToolProvider::descriptor(const std::string& name, const Value& entry) const {
  ToolDescriptor descriptor;
  descriptor.name = name;
  descriptor.version = "1.0";
  descriptor.category = ToolCategory::CUSTOM;
  descriptor.provider = options_.name;
  if (const Value* text = find_key(entry, "description"); text && text->is_string()) {
    descriptor.description = text->get<std::string>();
  }
  // A schema that is not a map is no schema: the tool takes the default one.
  if (const Value* schema = find_key(entry, "inputSchema"); schema && schema->is_object()) {
    descriptor.input_schema = *schema;
  }
  return descriptor;
}

async::Task<ToolDescriptor> MCPToolProvider::describe(std::string name) {
  auto table = table_;  // the entry stays alive whatever a refresh does meanwhile
  co_return descriptor(name, entry(name));
}

async::Task<std::vector<ToolDescriptor>> MCPToolProvider::list_tools() {
  auto table = table_;
  std::vector<ToolDescriptor> descriptors;
  for (const auto& [name, tool] : *table) descriptors.push_back(descriptor(name, tool));
  co_return descriptors;
}

async::Task<Value> MCPToolProvider::execute(core::ToolCall tool_call, ToolContextPtr) {
  auto table = table_;
  const Value& tool = entry(tool_call.name);
  co_return co_await session_->tools_call(tool.at("name").get<std::string>(),
                                          std::move(tool_call.arguments));
}

async::Task<bool> MCPToolProvider::health_check() {
  async::CancelMark mark;
  try {
    co_return co_await session_->ping();
  } catch (const std::exception&) {
    co_return false;
  } catch (const async::CancelledError&) {
    if (mark.caller_cancelled()) throw;  // the caller's cancel; any other is one more failure
    co_return false;
  }
}

}  // namespace korvel::tools::mcp
