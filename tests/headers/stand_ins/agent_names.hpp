// Names the agent runtime headers' examples leave to the reader: a model, the conversation store,
// tools and loops, the request in hand and what a model replied. `tools`, `context`, `runtime`,
// `model` and `pipeline` are also korvel namespaces, so they live in `example`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <korvel/middleware/pipeline.hpp>
#include <korvel/providers/base.hpp>
#include <korvel/runtime/agent/contracts.hpp>
#include <korvel/runtime/agent/interfaces.hpp>
#include <korvel/runtime/agent/loops/common.hpp>
#include <korvel/tools/base.hpp>
#include <korvel/tools/runtime.hpp>

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
inline std::shared_ptr<korvel::runtime::agent::ConversationManager> store;
inline std::shared_ptr<korvel::runtime::agent::SwarmCoordinator> coordinator;
inline std::shared_ptr<korvel::tools::Tool> search, search_tool, calculator;
inline std::shared_ptr<korvel::tools::ToolRuntime> tool_runtime;
inline std::shared_ptr<korvel::runtime::agent::AgentLoop> chat_loop, react_loop, tool_loop;
inline korvel::runtime::agent::AgentRequest request;
inline korvel::runtime::agent::AgentResult result;
inline std::vector<korvel::runtime::agent::ToolCallRecord> records;
inline korvel::providers::MessageList messages;
inline korvel::runtime::agent::loops::ToolsByName tools_by_name;
inline std::vector<std::string> grant;
inline std::string reply;
void ask_for_refusal(std::string_view instruction);
void finish(const std::string& answer);
void run(const std::string& tool, const std::string& arguments);
void speak(const std::string& text);

namespace example {
inline std::vector<std::shared_ptr<korvel::tools::Tool>> tools;
inline korvel::runtime::agent::AgentContext context;
inline std::shared_ptr<korvel::tools::ToolRuntime> runtime;
inline std::shared_ptr<korvel::providers::LLMProvider> model;
inline std::shared_ptr<korvel::middleware::MiddlewarePipeline> pipeline;
}  // namespace example
