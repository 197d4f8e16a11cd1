// The contracts the agent runtime is built from: the runtime itself, loops, conversation memory,
// planners, evaluators, reflectors and the swarm coordinator.
//
// A loop answers one request with a result, or streams it as chunks:
//
//   class EchoLoop : public AgentLoop {
//    public:
//     std::string name() const override { return "echo"; }
//     async::Task<AgentResult> execute(AgentRequest request, AgentContext) override {
//       co_return AgentResult{.output = request.input, .name = request.name, .type = "echo"};
//     }
//     async::Generator<AgentChunk> stream(AgentRequest request, AgentContext) override {
//       co_yield AgentChunk{.delta = request.input, .finish_reason = "stop"};
//     }
//   };
//
// A `stream` hands its sequence back at once and does no work until the first chunk is pulled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/agent/contracts.hpp"

namespace korvel::runtime::agent {

// One entry of a conversation history: a map whose "role" and "content" entries the loops write
// and read.
using MessageMap = Value;
// A conversation history, oldest first.
using History = std::vector<MessageMap>;

// An agent loop; `name` is the key the runtime keeps it under and the `type` of its results.
class AgentLoop {
 public:
  virtual ~AgentLoop() = default;
  virtual std::string name() const = 0;
  // Runs one request to its result. Loops report their own failures as error results.
  virtual async::Task<AgentResult> execute(AgentRequest request, AgentContext context) = 0;
  // Streams one request; the closing chunk carries `finish_reason`, `usage` and `cost`.
  virtual async::Generator<AgentChunk> stream(AgentRequest request, AgentContext context) = 0;
};

// The front door of agent runs.
class AgentRuntimeInterface {
 public:
  virtual ~AgentRuntimeInterface() = default;
  virtual async::Task<AgentResult> execute(AgentRequest request) = 0;
  virtual async::Generator<AgentChunk> stream(AgentRequest request) = 0;
  // The loop registered under exactly `name`, or null.
  virtual std::shared_ptr<AgentLoop> get(const std::string& name) const = 0;
  // Every loop in registration order; with `type`, only those whose `name` equals it.
  virtual std::vector<std::shared_ptr<AgentLoop>> all(
      const std::optional<std::string>& type = std::nullopt) const = 0;
  virtual async::Task<bool> health_check() = 0;
};

// Conversation memory, one history per conversation id. Calls for one id may interleave.
class ConversationManager {
 public:
  virtual ~ConversationManager() = default;

  // The last `limit` messages, oldest first (see the implementation for 0 and negative limits).
  async::Task<History> get_history(std::string conversation_id, std::int64_t limit = 50) {
    return do_get_history(std::move(conversation_id), limit);
  }
  // Appends `message` to the conversation, creating it when new.
  async::Task<void> add_message(std::string conversation_id, MessageMap message) {
    return do_add_message(std::move(conversation_id), std::move(message));
  }
  // Forgets the conversation; an unknown id is ignored.
  async::Task<void> reset(std::string conversation_id) {
    return do_reset(std::move(conversation_id));
  }

 protected:
  virtual async::Task<History> do_get_history(std::string conversation_id, std::int64_t limit) = 0;
  virtual async::Task<void> do_add_message(std::string conversation_id, MessageMap message) = 0;
  virtual async::Task<void> do_reset(std::string conversation_id) = 0;
};

// Plans a task; the keys of the answer map are the implementation's.
class AgentPlanner {
 public:
  virtual ~AgentPlanner() = default;
  virtual std::string name() const = 0;
  virtual async::Task<Value> plan(std::string task, AgentContext context) = 0;
};

// Judges a result; the keys of the answer map are the implementation's.
class AgentEvaluator {
 public:
  virtual ~AgentEvaluator() = default;
  virtual std::string name() const = 0;
  virtual async::Task<Value> evaluate(AgentResult result, AgentContext context) = 0;
};

// Reflects on a history; the keys of the answer map are the implementation's.
class AgentReflector {
 public:
  virtual ~AgentReflector() = default;
  virtual std::string name() const = 0;
  virtual async::Task<Value> reflect(History history, AgentContext context) = 0;
};

// Runs a task across the named agents; the swarm loop returns its result unchanged.
class SwarmCoordinator {
 public:
  virtual ~SwarmCoordinator() = default;
  virtual std::string name() const = 0;
  virtual async::Task<AgentResult> coordinate(std::vector<std::string> agents, std::string task,
                                              AgentContext context) = 0;
};

}  // namespace korvel::runtime::agent
