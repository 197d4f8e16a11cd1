#include <gtest/gtest.h>

#include <set>

#include "korvel/async/generator.hpp"
#include "korvel/async/run.hpp"
#include "korvel/core/container/builders.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/core/container/internal/swarm_wiring.hpp"
#include "korvel/errors/base.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/organization/delegation/in_memory.hpp"
#include "korvel/organization/registry/in_memory.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/swarm/config.hpp"
#include "korvel/swarm/conflict/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "peers/chat_completions_peer.hpp"
#include "support/log_records.hpp"

namespace korvel::core {
namespace {

using runtime::agent::AgentContext;
using runtime::agent::AgentRequest;
using runtime::agent::AgentResult;
using runtime::agent::AgentRuntime;
using runtime::agent::AgentStatus;

template <class T>
T drive(async::Task<T> task) {
  return async::run(std::move(task), {.virtual_time = true});
}

std::shared_ptr<organization::types::AgentDescriptor> agent(std::string id, Value config = {}) {
  return std::make_shared<organization::types::AgentDescriptor>(
      organization::types::AgentDescriptor{
          .agent_id = std::move(id),
          .config = config.is_null() ? Value::object() : std::move(config)});
}

AgentRequest swarm_request(Value participants, Value tenant = nullptr) {
  Value metadata{{"participants", std::move(participants)}};
  if (!tenant.is_null()) metadata["tenant"] = std::move(tenant);
  return {.name = "swarm", .input = "Plan the launch", .metadata = std::move(metadata)};
}

TEST(ContainerSwarm, TheAgentRuntimeBuildsTheSwarmOnlyWhenItFirstCoordinates) {
  Container container;
  auto& tree = container.providers();
  auto agents = container.get<AgentRuntime>("agent.runtime");
  ASSERT_NE(agents->get("swarm"), nullptr);
  EXPECT_FALSE(tree.organization_manager->built());
  EXPECT_FALSE(tree.swarm.coordinator->built());

  // No agent is registered with the organization: each participant's delegation fails.
  AgentResult result = drive(agents->execute(swarm_request(Value{"a", "b"})));
  EXPECT_EQ(result.status, AgentStatus::ERROR);
  EXPECT_EQ(result.output, "a: \nb: ");
  EXPECT_EQ(result.metadata["status"], "failed");
  EXPECT_TRUE(tree.swarm.coordinator->built());
  EXPECT_EQ(container.get<organization::InMemoryOrganizationManager>("swarm.organization"),
            container.get<organization::InMemoryOrganizationManager>("organization_manager"));
  auto coordinator = container.get<swarm::SwarmCoordinatorImpl>("swarm.coordinator");
  drive(agents->execute(swarm_request(Value{"a"})));
  EXPECT_EQ(container.get<swarm::SwarmCoordinatorImpl>("swarm.coordinator"), coordinator);
}

TEST(ContainerSwarm, AnAgentRuntimeThatOutlivesItsContainerNoLongerCoordinates) {
  std::shared_ptr<AgentRuntime> agents;
  {
    Container container;
    agents = container.get<AgentRuntime>("agent.runtime");
    drive(agents->execute(swarm_request(Value{"a"})));
  }
  // The container owned the coordinator; the runtime held it weakly, so nothing kept the
  // container's services alive in a cycle through the organization's delegations.
  EXPECT_THROW(drive(agents->execute(swarm_request(Value{"a"}))), RuntimeError);
}

TEST(ContainerSwarm, AnUnusableSettingFailsEachCoordinationUntilItIsMended) {
  Container container;
  container.config().load(Value{{"swarm", {{"max_status_entries", "many"}}}});
  auto agents = container.get<AgentRuntime>("agent.runtime");
  try {
    drive(agents->execute(swarm_request(Value{"a"})));
    ADD_FAILURE() << "an unusable setting was accepted";
  } catch (const swarm::types::SwarmError& error) {
    EXPECT_EQ(error.code(), "SWARM_CONFIG_INVALID");
    EXPECT_EQ(error.details()["field"], "max_status_entries");
  }
  EXPECT_FALSE(container.providers().swarm.coordinator->built());
  container.config().load(Value{{"swarm", {{"max_status_entries", "10"}}}});
  EXPECT_EQ(drive(agents->execute(swarm_request(Value{"a"}))).metadata["status"], "failed");
}

TEST(ContainerSwarm, TheManagerIsBuiltOnceFromTheSectionAndReportsWhatNothingReads) {
  logging::LogCapture capture;
  Container container;
  container.config().load(
      Value{{"swarm", {{"max_namespaces", 1}, {"foo", 1}, {"enabled", false}}}});
  EXPECT_NE(container.get<AgentRuntime>("agent.runtime"), nullptr);
  EXPECT_FALSE(container.providers().swarm.manager->built());

  auto manager = container.get<swarm::InMemorySwarmManager>("swarm.manager");
  EXPECT_EQ(container.get<swarm::InMemorySwarmManager>("swarm.manager"), manager);
  EXPECT_EQ(container.provider("swarm_manager"), container.provider("swarm.manager"));
  const auto notes = test_support::messages_from(capture, "korvel.swarm.config");
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "swarm config key 'foo' is not part of SwarmConfig and was dropped",
                       swarm::unhonoured_notes(Value{{"enabled", false}}).at(0)}));
  // Two separate engines: the manager built nothing of the coordinator.
  EXPECT_FALSE(container.providers().swarm.coordinator->built());
  drive(manager->register_organization(
      std::make_shared<swarm::types::OrganizationDescriptor>(
          swarm::types::OrganizationDescriptor{.organization_id = "o"}),
      "t1"));
  EXPECT_THROW(drive(manager->registry()->register_(
                   std::make_shared<swarm::types::OrganizationDescriptor>(
                       swarm::types::OrganizationDescriptor{.organization_id = "o"}),
                   "t2")),
               swarm::types::SwarmCapacityError);

  Container broken;
  broken.config().load(Value{{"swarm", {{"max_sessions", "ten"}}}});
  try {
    broken.get<swarm::InMemorySwarmManager>("swarm.manager");
    ADD_FAILURE() << "an unusable setting was accepted";
  } catch (const swarm::types::SwarmError& error) {
    EXPECT_EQ(error.code(), "SWARM_CONFIG_INVALID");
    EXPECT_EQ(error.details()["field"], "max_sessions");
  }
}

TEST(SwarmManagerComponents, MaxNamespacesBoundsTheSevenTenantStores) {
  using swarm::interfaces::Tenant;
  using swarm::types::SwarmCapacityError;
  using Components = swarm::SwarmManagerComponents;
  const auto member = [] {
    return std::make_shared<swarm::types::OrganizationDescriptor>(
        swarm::types::OrganizationDescriptor{.organization_id = "o"});
  };
  // One write in one namespace of one component; `second` is the namespace the cap of 1 refuses
  // once "t1" is held.
  struct Row {
    const char* component;
    std::function<void(const Components&, const Tenant&)> write;
    Tenant second = "t2";
  };
  const std::vector<Row> rows = {
      {"registry",
       [&](const Components& c, const Tenant& t) { drive(c.registry->register_(member(), t)); }},
      {"consensus",
       [](const Components& c, const Tenant& t) {
         drive(c.consensus->propose(
             std::make_shared<swarm::types::Proposal>(swarm::types::Proposal{.proposal_id = "p"}),
             t));
       }},
      {"collaboration",
       [](const Components& c, const Tenant& t) {
         drive(c.collaboration->collaborate({.request_id = "r"}, t));
       }},
      {"conflict",
       [](const Components& c, const Tenant& t) {
         std::dynamic_pointer_cast<swarm::conflict::InMemoryConflictResolver>(c.conflict)
             ->add_conflict(std::make_shared<swarm::types::Conflict>(
                                swarm::types::Conflict{.conflict_id = "c"}),
                            t);
       }},
      {"session",
       [](const Components& c, const Tenant& t) {
         drive(c.session->create(std::make_shared<swarm::types::CollaborationSession>(
                                     swarm::types::CollaborationSession{.session_id = "s"}),
                                 t));
       }},
      // Messages reach only members of the shared registry, whose cap spares the default
      // namespace; the runtime's own cap counts the default namespace too.
      {"communication",
       [&](const Components& c, const Tenant& t) {
         if (!t) drive(c.registry->register_(member(), t));
         swarm::types::MessageEnvelope envelope;
         envelope.message->receiver_id = "o";
         drive(c.communication->send(std::move(envelope), t));
       },
       std::nullopt},
  };
  auto organization = create_organization_manager(std::make_shared<AgentRuntime>(), nullptr);
  const auto bounded = internal::swarm_manager_components(
      organization, nullptr, nullptr, swarm::types::SwarmConfig{.max_namespaces = 1});
  const auto unbounded = internal::swarm_manager_components(organization, nullptr, nullptr,
                                                            swarm::types::SwarmConfig{});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.component);
    row.write(bounded, "t1");
    EXPECT_THROW(row.write(bounded, row.second), SwarmCapacityError);
    row.write(unbounded, "t1");
    EXPECT_NO_THROW(row.write(unbounded, row.second));
  }
  // The audit log keeps the newest namespaces instead of refusing one.
  for (const auto* components : {&bounded, &unbounded}) {
    for (const char* tenant : {"t1", "t2"}) {
      drive(components->security->audit_log("swarm.query", "o", "", Value::object(), tenant));
    }
  }
  EXPECT_EQ(bounded.security->namespaces().size(), 1u);
  EXPECT_EQ(unbounded.security->namespaces().size(), 2u);
}

TEST(SwarmParticipantTask, RendersTheInputAndTheCollaborationSoFar) {
  struct Row {
    Value payload;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{{"input", "Summarise"}}, "Summarise"},
      {{{"input", 42}}, "42"},
      {{{"input", "Do it"}, {"notes", {"one"}}},
       "Do it\n\nContext from the collaboration so far:\n{\n  \"notes\": [\n    \"one\"\n  ]\n}"},
      {{{"input", nullptr}, {"x", 1}}, "{\n  \"x\": 1\n}"},
      {{{"b", "\u00e9"}, {"a", 2}}, "{\n  \"b\": \"\\u00e9\",\n  \"a\": 2\n}"},
      {Value::object(), "{}"},
      {{{"input", nullptr}}, R"({"input": null})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload.dump());
    EXPECT_EQ(internal::render_participant_task(row.payload), row.text);
  }
  EXPECT_THROW(internal::render_participant_task(Value::array()), TypeError);
}

TEST(SwarmConversationId, ScopesEachRunAndParticipantAndEscapesTheSeparator) {
  struct Row {
    std::optional<std::string> tenant;
    std::string run_id, participant, id;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "r1", "agent-a", "swarm:-:r1:agent-a"},
      {"acme", "r1", "agent-a", "swarm:nacme:r1:agent-a"},
      {"", "r1", "p", "swarm:n:r1:p"},
      {"a:b%", "r1", "p", "swarm:na%3Ab%25:r1:p"},
      {std::nullopt, "r:1", "a:b", "swarm:-:r%3A1:a%3Ab"},
      {std::nullopt, "r1", "50%", "swarm:-:r1:50%25"},
      {std::nullopt, "r1", "x%3A", "swarm:-:r1:x%253A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(internal::swarm_conversation_id(row.tenant, row.run_id, row.participant), row.id);
  }
}

// The organization agents' one loop: answers "done" with its spend, or, for the input
// "fail me", an unfinished run; keeps what each run was asked.
class RecordingChat : public runtime::agent::AgentLoop {
 public:
  std::vector<AgentRequest> seen;
  std::string name() const override { return "chat"; }
  async::Task<AgentResult> execute(AgentRequest request, AgentContext) override {
    seen.push_back(request);
    if (request.input == "fail me")
      co_return AgentResult{.output = "half", .status = AgentStatus::ERROR};
    co_return AgentResult{.output = "done",
                          .iterations = 2,
                          .usage = {.total_tokens = 5},
                          .cost = 0.01,
                          .status = AgentStatus::COMPLETED};
  }
  async::Generator<runtime::agent::AgentChunk> stream(AgentRequest, AgentContext) override {
    co_yield runtime::agent::AgentChunk{.delta = "done", .finish_reason = "stop"};
  }
};

TEST(SwarmParticipantExecutor, RunsEachParticipantAsADelegationInTheConversationOfItsRun) {
  auto chat = std::make_shared<RecordingChat>();
  auto registry = std::make_shared<organization::registry::InMemoryAgentRegistry>();
  drive(registry->register_(agent("org:a")));
  drive(registry->register_(agent("p"), "acme"));
  auto engine = std::make_shared<organization::delegation::InMemoryDelegationEngine>(
      organization::delegation::DelegationEngineOptions{
          .agent_runtime = std::make_shared<AgentRuntime>(
              std::vector<std::shared_ptr<runtime::agent::AgentLoop>>{chat}),
          .registry = registry});
  auto executor = internal::swarm_participant_executor(engine);

  struct Row {
    std::string participant;
    Value input;
    std::string conversation_id;  // empty: no agent runs
    std::string contribution;
  };
  const std::vector<Row> rows = {
      {"org:a",
       {{"input", "Summarise"}, {"_swarm_run_id", "r1"}, {"_swarm_tenant", nullptr}},
       "swarm:-:r1:org%3Aa",
       R"({"output":"done","status":"completed","cost":0.01,"usage":{"total_input_tokens":0,)"
       R"("total_output_tokens":0,"total_tokens":5,"chat_tokens":0,"embedding_tokens":0,)"
       R"("tool_calls_count":0,"tool_calls_duration_ms":0.0,"total_duration_ms":0.0,)"
       R"("llm_duration_ms":0.0},"iterations":2})"},
      {"p",
       {{"_swarm_run_id", 7}, {"input", "fail me"}, {"_swarm_tenant", "acme"}},
       "swarm:nacme:7:p",
       R"({"output":"half","status":"failed","error":"agent status: error"})"},
      {"p",
       {{"input", "Summarise"}, {"_swarm_run_id", "r1"}},
       "",
       R"({"output":"","status":"failed","error":"unknown target agent: p"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.participant + " " + row.input.dump());
    chat->seen.clear();
    Value contribution = drive(executor(row.participant, row.input));
    EXPECT_EQ(contribution.dump(), row.contribution);
    if (row.conversation_id.empty()) {
      EXPECT_TRUE(chat->seen.empty());
      continue;
    }
    ASSERT_EQ(chat->seen.size(), 1u);
    EXPECT_EQ(chat->seen[0].conversation_id, row.conversation_id);
    EXPECT_EQ(chat->seen[0].input, row.input["input"].get<std::string>());
  }

  // Without a run id each call has a conversation of its own.
  chat->seen.clear();
  drive(executor("org:a", Value{{"input", "x"}}));
  drive(executor("org:a", Value{{"input", "x"}, {"_swarm_run_id", ""}}));
  ASSERT_EQ(chat->seen.size(), 2u);
  for (const auto& seen : chat->seen) {
    const std::string id = seen.conversation_id.value_or("");
    EXPECT_EQ(id.rfind("swarm:-:", 0), 0u) << id;
    EXPECT_EQ(id.size(), std::string("swarm:-:").size() + 12 + std::string(":org%3Aa").size());
  }
  EXPECT_NE(chat->seen[0].conversation_id, chat->seen[1].conversation_id);
  EXPECT_THROW(drive(executor("p", Value{{"_swarm_tenant", 5}})), TypeError);
}

TEST(ContainerSwarm, TheSwarmLoopAsksEachAgentOfTheOrganizationThroughItsModel) {
  test_support::peers::ChatCompletionsPeer peer("sk-1");
  for (const char* reply : {R"({"choices": [{"message": {"role": "assistant",
        "content": "Ship on Monday."}, "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 9, "completion_tokens": 6, "total_tokens": 15}})",
                            R"({"choices": [{"message": {"role": "assistant",
        "content": "Test first."}, "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 12, "completion_tokens": 8, "total_tokens": 20}})"}) {
    peer.push({.body = reply});
  }
  // The organization's agents run on a model; the container's own agent runtime runs "swarm".
  auto model_agents = std::make_shared<AgentRuntime>(runtime::agent::AgentRuntimeOptions{
      .provider =
          std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
              .api_key = "sk-1", .base_url = peer.base_url() + "/"})});
  Container container;
  auto organization = create_organization_manager(
      model_agents, container.get<events::EventEmitter>("event_emitter"));
  container.override_providers({{"organization_manager", make_object_provider(organization)}});
  for (const char* id : {"planner", "critic"}) {
    async::run(organization->get_registry()->register_(agent(id, {{"loop", "tool"}}), "acme"));
  }

  auto agents = container.get<AgentRuntime>("agent.runtime");
  AgentResult result =
      async::run(agents->execute(swarm_request(Value{"planner", "critic"}, "acme")));

  EXPECT_EQ(result.status, AgentStatus::COMPLETED);
  const auto newline = result.output.find('\n');
  ASSERT_NE(newline, std::string::npos) << result.output;
  const std::string first = result.output.substr(0, newline);
  const std::string second = result.output.substr(newline + 1);
  ASSERT_EQ(first.rfind("planner: ", 0), 0u) << result.output;
  ASSERT_EQ(second.rfind("critic: ", 0), 0u) << result.output;
  // The two runs are concurrent, so either agent may have had either reply.
  EXPECT_EQ((std::set<std::string>{first.substr(9), second.substr(8)}),
            (std::set<std::string>{"Ship on Monday.", "Test first."}));
  EXPECT_EQ(result.usage.total_tokens, 35);
  EXPECT_EQ(result.metadata.dump(),
            R"({"participants":["planner","critic"],"status":"completed","tenant":"acme"})");
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.json()["messages"].back()["content"], "Plan the launch");
  }
  EXPECT_EQ(async::run(organization->get_registry()->get("planner", "acme"))->usage_count, 1);
}

}  // namespace
}  // namespace korvel::core
