// Names the tool headers' examples leave to the reader: a call and its caller's context, the
// descriptors and registry of the tools, a tool class of the reader's own. `context` is also a
// korvel namespace, so it lives in `example`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <korvel/core/types.hpp>
#include <korvel/tools/base.hpp>
#include <korvel/tools/builtin/calculator.hpp>
#include <korvel/tools/context.hpp>
#include <korvel/tools/contracts.hpp>
#include <korvel/tools/factory.hpp>
#include <korvel/tools/registry.hpp>
#include <korvel/tools/runtime.hpp>

inline korvel::core::ToolCall call;
inline korvel::tools::ToolDescriptor descriptor;
inline std::vector<korvel::tools::ToolDescriptor> descriptors;
inline std::shared_ptr<korvel::tools::ToolRegistry> registry;
inline korvel::tools::ToolRuntimeResult result;
inline std::string api;
void log(const char* text);
void show(const korvel::tools::ToolDescriptor& descriptor);

struct Echo : korvel::tools::Tool {
  std::string name() const override;
  std::string description() const override;
  korvel::async::Task<korvel::Value> execute(korvel::Value arguments) override;
};

namespace example {
inline korvel::tools::ToolContextPtr context;
}  // namespace example
