#include "korvel/tools/mcp/tool.hpp"

namespace korvel::tools::mcp {

async::Task<Value> MCPTool::execute(Value arguments) {
  if (arguments.is_null()) arguments = Value::object();
  co_return co_await session_->tools_call(call_name_, std::move(arguments));
}

}  // namespace korvel::tools::mcp
