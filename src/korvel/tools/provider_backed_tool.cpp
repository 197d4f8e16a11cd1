#include "korvel/tools/provider_backed_tool.hpp"

#include "korvel/errors/tool.hpp"
#include "korvel/host/ids.hpp"

namespace korvel::tools {

async::Task<Value> ProviderBackedTool::execute(Value arguments) {
  core::ToolCall call{.id = "select_" + host::uuid4_hex().substr(0, 12),
                      .name = descriptor_->name,
                      .arguments = std::move(arguments)};
  auto context = std::make_shared<const ToolContext>(
      ToolContext{.user_permissions = permissions_, .request_id = call.id});
  ExecuteOptions options;
  if (!descriptor_->provider.empty()) options.provider = descriptor_->provider;
  ToolRuntimeResult result = co_await runtime_->execute(std::move(call), context, options);
  if (!result.success) {
    std::string reason = "tool failed";
    if (result.error_message && !result.error_message->empty()) {
      reason = *result.error_message;
    } else if (result.error_code && !result.error_code->empty()) {
      reason = *result.error_code;
    }
    throw errors::ToolExecutionError(descriptor_->name, reason);
  }
  co_return std::move(result.output);
}

}  // namespace korvel::tools
