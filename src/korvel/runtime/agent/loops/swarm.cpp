#include "korvel/runtime/agent/loops/swarm.hpp"

#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::agent::loops {

namespace {

const Value* metadata_entry(const AgentRequest& request, const char* key) {
  if (!request.metadata.is_object()) return nullptr;
  const auto found = request.metadata.find(key);
  return found == request.metadata.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace

std::vector<std::string> SwarmLoop::participants(const AgentRequest& request) {
  const Value* names = metadata_entry(request, "participants");
  if (names == nullptr) names = metadata_entry(request, "agents");
  if (names == nullptr) return {};
  if (names->is_string()) return {names->get<std::string>()};
  std::vector<std::string> out;
  if (!names->is_array()) return out;
  for (const auto& item : *names) out.push_back(host::str_form(item));
  return out;
}

async::Task<AgentResult> SwarmLoop::execute(AgentRequest request, AgentContext context) {
  auto names = participants(request);
  if (names.empty()) {
    co_return AgentResult{.output = "swarm coordination requires at least one participant",
                          .name = "swarm",
                          .type = "swarm",
                          .status = AgentStatus::ERROR,
                          .metadata = Value{{"participants", Value::array()}}};
  }
  if (!context.request_id || context.request_id->empty()) {
    context.request_id = "swarm-" + host::uuid4_hex().substr(0, 12);
  }
  if (const Value* tenant = metadata_entry(request, "tenant"); tenant && tenant->is_string()) {
    context.metadata["tenant"] = *tenant;
  }
  co_return co_await coordinator_->coordinate(std::move(names), std::move(request.input),
                                              std::move(context));
}

async::Generator<AgentChunk> SwarmLoop::stream(AgentRequest request, AgentContext context) {
  auto result = co_await execute(std::move(request), std::move(context));
  co_yield AgentChunk{.delta = std::move(result.output),
                      .name = "swarm",
                      .finish_reason = std::string(host::to_string(result.status)),
                      .usage = result.usage,
                      .cost = result.cost};
}

}  // namespace korvel::runtime::agent::loops
