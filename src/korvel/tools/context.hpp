// The execution context a caller hands to the tool runtime with each call.
//
// The runtime reads only `user_permissions` (absent or empty grants nothing) and passes the
// context unchanged to providers, validators and transformers; `data` carries whatever else the
// caller wants them to see. A null context is allowed and grants nothing.
//
//   auto context = std::make_shared<ToolContext>(ToolContext{.user_permissions = {"tool:*"}});
//   co_await runtime.execute(call, context);
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace korvel::tools {

struct ToolContext {
  std::vector<std::string> user_permissions{};
  std::string request_id{};
  // Set by nothing in the library; a caller's own cancellation flag.
  bool cancelled = false;
  std::any data{};
};

using ToolContextPtr = std::shared_ptr<const ToolContext>;

}  // namespace korvel::tools
