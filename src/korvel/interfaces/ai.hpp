// The AI service contracts that deployments, plugins and host applications may implement, in
// one include: embedding, knowledge, tool server (MCP), retrieval-augmented pipeline, workflow,
// and the deprecated memory interface.
//
//   #include "korvel/interfaces/ai.hpp"
//   using namespace korvel;
//   class MyServer : public interfaces::ai::MCPServer {
//    public:
//     async::Task<std::vector<Value>> list_tools() override;
//     async::Task<Value> call_tool(std::string name, Value arguments) override;
//   };
#pragma once

#include "korvel/interfaces/ai/agent.hpp"
#include "korvel/interfaces/ai/embedding.hpp"
#include "korvel/interfaces/ai/knowledge.hpp"
#include "korvel/interfaces/ai/mcp.hpp"
#include "korvel/interfaces/ai/memory.hpp"
#include "korvel/interfaces/ai/rag.hpp"
#include "korvel/interfaces/ai/tool.hpp"
#include "korvel/interfaces/ai/workflow.hpp"
