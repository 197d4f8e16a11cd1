// A real agent runtime over the tests' own loops, a real registry and an event bus that
// records, for the delegation and manager suites.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/organization/delegation/in_memory.hpp"
#include "korvel/organization/registry/in_memory.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "organization/support.hpp"

namespace korvel::organization::test {

using runtime::agent::AgentStatus;

// Answers after `delay_ms` of loop time with `status` (or raises when `raises`); the output
// names the loop and echoes the input.
class ScriptedLoop : public runtime::agent::AgentLoop {
 public:
  ScriptedLoop(std::string name, AgentStatus status, double delay_ms = 0.0, bool raises = false)
      : name_(std::move(name)), status_(status), delay_ms_(delay_ms), raises_(raises) {}
  std::string name() const override { return name_; }
  async::Task<runtime::agent::AgentResult> execute(runtime::agent::AgentRequest request,
                                                   runtime::agent::AgentContext) override {
    requests.push_back(request);
    if (on_run) on_run();
    if (delay_ms_ > 0) co_await async::sleep(delay_ms_);
    if (raises_) throw host::RuntimeError(name_ + " broke");
    co_return runtime::agent::AgentResult{.output = name_ + ":" + request.input,
                                          .name = request.name,
                                          .type = name_,
                                          .iterations = 2,
                                          .usage = {.total_tokens = 7},
                                          .cost = 0.5,
                                          .status = status_};
  }
  async::Generator<runtime::agent::AgentChunk> stream(runtime::agent::AgentRequest,
                                                      runtime::agent::AgentContext) override {
    co_return;
  }

  std::vector<runtime::agent::AgentRequest> requests{};
  std::function<void()> on_run{};

 private:
  std::string name_;
  AgentStatus status_;
  double delay_ms_;
  bool raises_;
};

// The monotonic clock reads loop time while it lives.
struct LoopClock {
  LoopClock() {
    host::set_monotonic_clock([] { return async::current_loop().time(); });
  }
  ~LoopClock() { host::set_monotonic_clock({}); }
};

struct Organization {
  // "chat" completes after 500 ms, "react" ends MAX_ITERATIONS after 1000 ms, "tool" raises,
  // "slow" completes after a minute.
  std::shared_ptr<ScriptedLoop> chat =
      std::make_shared<ScriptedLoop>("chat", AgentStatus::COMPLETED, 500.0);
  std::shared_ptr<ScriptedLoop> react =
      std::make_shared<ScriptedLoop>("react", AgentStatus::MAX_ITERATIONS, 1000.0);
  std::shared_ptr<ScriptedLoop> tool =
      std::make_shared<ScriptedLoop>("tool", AgentStatus::COMPLETED, 10.0, true);
  std::shared_ptr<ScriptedLoop> slow =
      std::make_shared<ScriptedLoop>("slow", AgentStatus::COMPLETED, 60'000.0);
  std::shared_ptr<runtime::agent::AgentRuntime> runtime =
      std::make_shared<runtime::agent::AgentRuntime>(
          std::vector<std::shared_ptr<runtime::agent::AgentLoop>>{chat, react, tool, slow});
  std::shared_ptr<registry::InMemoryAgentRegistry> registry =
      std::make_shared<registry::InMemoryAgentRegistry>();
  std::shared_ptr<events::EventEmitter> events = std::make_shared<events::EventEmitter>();
  std::vector<std::pair<std::string, Value>> seen{};
  LoopClock clock{};

  Organization() {
    for (const char* name :
         {"organization.delegation.started", "organization.delegation.completed",
          "organization.delegation.failed", "organization.delegation.escalated"}) {
      events->on(name, events::make_handler([this](events::Event& event) {
                   seen.emplace_back(event.name, event.data);
                 }));
    }
  }

  delegation::DelegationEngineOptions options() {
    return {.agent_runtime = runtime, .registry = registry, .events = events};
  }

  std::shared_ptr<types::AgentDescriptor> add(types::AgentDescriptor descriptor) {
    auto stored = agent(std::move(descriptor));
    drive(registry->register_(stored));
    return stored;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, data] : seen) names.push_back(name);
    return names;
  }
};

}  // namespace korvel::organization::test
