#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/organization/delegation/in_memory.hpp"

namespace korvel::core {
namespace {

using organization::InMemoryOrganizationManager;

std::shared_ptr<organization::types::DelegationResult> delegate_once(
    InMemoryOrganizationManager& manager) {
  return async::run(
      [](InMemoryOrganizationManager& m)
          -> async::Task<std::shared_ptr<organization::types::DelegationResult>> {
        co_await m.get_registry()->register_(std::make_shared<organization::types::AgentDescriptor>(
            organization::types::AgentDescriptor{.agent_id = "writer"}));
        auto result = co_await m.delegate({.request_id = "d1", .target_agent_id = "writer"});
        co_return result.delegation_result;
      }(manager),
      {.virtual_time = true});
}

TEST(ContainerOrganization, OneRegistryForFacadeAndEngineAndTheDepthFromItsSection) {
  Container container;
  auto manager = container.get<InMemoryOrganizationManager>("organization_manager");
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(container.get<InMemoryOrganizationManager>("organization_manager"), manager);
  auto result = delegate_once(*manager);
  // The engine found the facade's agent and ran the container's agent runtime (which has no
  // model, so its loop answers with an error status).
  EXPECT_EQ(result->error.value_or("").rfind("agent status: ", 0), 0u);
  EXPECT_EQ(async::run(manager->get_registry()->get("writer"))->usage_count, 1);

  Container strict;
  strict.providers().config->load(Value{{"organization", {{"max_delegation_depth", 0}}}});
  auto refusing = strict.get<InMemoryOrganizationManager>("organization_manager");
  EXPECT_EQ(delegate_once(*refusing)->error, "max delegation depth exceeded (0)");
}

}  // namespace
}  // namespace korvel::core
