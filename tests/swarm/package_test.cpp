#include "korvel/swarm.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

namespace swarm = korvel::swarm;
namespace types = korvel::swarm::types;

template <class Published, class Defined>
constexpr bool same = std::is_same_v<Published, Defined>;

TEST(SwarmPackage, PublishesEachNameAsTheTypeOfItsDefiningModule) {
  static_assert(same<swarm::CollaborationStrategyType, types::CollaborationStrategyType>);
  static_assert(same<swarm::ConflictStrategyType, types::ConflictStrategyType>);
  static_assert(same<swarm::ConsensusStrategyType, types::ConsensusStrategyType>);
  static_assert(same<swarm::DistributionStrategyType, types::DistributionStrategyType>);
  static_assert(same<swarm::MessageStatus, types::MessageStatus>);
  static_assert(same<swarm::MessageType, types::MessageType>);
  static_assert(same<swarm::OrganizationStatus, types::OrganizationStatus>);
  static_assert(same<swarm::SessionStatus, types::SessionStatus>);
  static_assert(same<swarm::TaskStatus, types::TaskStatus>);

  static_assert(same<swarm::CollaborationError, types::CollaborationError>);
  static_assert(same<swarm::CommunicationError, types::CommunicationError>);
  static_assert(same<swarm::ConflictResolutionError, types::ConflictResolutionError>);
  static_assert(same<swarm::ConsensusError, types::ConsensusError>);
  static_assert(same<swarm::DistributionError, types::DistributionError>);
  static_assert(same<swarm::SwarmCapacityError, types::SwarmCapacityError>);
  static_assert(same<swarm::SwarmError, types::SwarmError>);
  static_assert(same<swarm::OrganizationNotFoundError, types::OrganizationNotFoundError>);
  static_assert(same<swarm::SecurityViolationError, types::SecurityViolationError>);
  static_assert(same<swarm::SessionNotFoundError, types::SessionNotFoundError>);

  static_assert(same<swarm::CollaborationRequest, types::CollaborationRequest>);
  static_assert(same<swarm::CollaborationResult, types::CollaborationResult>);
  static_assert(same<swarm::CollaborationSession, types::CollaborationSession>);
  static_assert(same<swarm::Conflict, types::Conflict>);
  static_assert(same<swarm::ConflictResolution, types::ConflictResolution>);
  static_assert(same<swarm::Message, types::Message>);
  static_assert(same<swarm::MessageEnvelope, types::MessageEnvelope>);
  static_assert(same<swarm::SwarmRequest, types::SwarmRequest>);
  static_assert(same<swarm::SwarmResult, types::SwarmResult>);
  static_assert(same<swarm::OrganizationDescriptor, types::OrganizationDescriptor>);
  static_assert(same<swarm::PolicyRule, types::PolicyRule>);
  static_assert(same<swarm::Proposal, types::Proposal>);
  static_assert(same<swarm::SecurityContext, types::SecurityContext>);
  static_assert(same<swarm::Task, types::Task>);
  static_assert(same<swarm::TaskAssignment, types::TaskAssignment>);
  static_assert(same<swarm::Vote, types::Vote>);

  static_assert(
      same<swarm::InMemoryCollaborationEngine, swarm::collaboration::InMemoryCollaborationEngine>);
  static_assert(same<swarm::InMemoryCommunicationRuntime,
                     swarm::communication::InMemoryCommunicationRuntime>);
  static_assert(same<swarm::InMemoryMessageQueue, swarm::communication::InMemoryMessageQueue>);
  static_assert(same<swarm::InMemoryConsensusEngine, swarm::consensus::InMemoryConsensusEngine>);
  static_assert(same<swarm::InMemoryConflictResolver, swarm::conflict::InMemoryConflictResolver>);
  static_assert(same<swarm::InMemoryTaskDistributor, swarm::distribution::InMemoryTaskDistributor>);
  static_assert(same<swarm::InMemorySessionManager, swarm::session::InMemorySessionManager>);
  static_assert(same<swarm::InMemoryPolicyManager, swarm::policy::InMemoryPolicyManager>);
  static_assert(same<swarm::InMemorySecurityManager, swarm::security::InMemorySecurityManager>);
  static_assert(same<swarm::InMemoryAgentOrganizationRegistry,
                     swarm::registry::InMemoryAgentOrganizationRegistry>);
  // Each component is an implementation of its contract.
  static_assert(std::is_base_of_v<swarm::interfaces::CollaborationEngine,
                                  swarm::InMemoryCollaborationEngine>);
  static_assert(std::is_base_of_v<swarm::interfaces::CommunicationRuntime,
                                  swarm::InMemoryCommunicationRuntime>);
  static_assert(std::is_base_of_v<swarm::communication::MessageQueue, swarm::InMemoryMessageQueue>);

  static_assert(
      same<swarm::OrganizationExtensionRegistry, swarm::extensions::OrganizationExtensionRegistry>);
  static_assert(std::is_abstract_v<swarm::SwarmManager>);
  static_assert(std::is_base_of_v<swarm::SwarmManager, swarm::InMemorySwarmManager>);
  static_assert(same<swarm::SwarmConfig, types::SwarmConfig>);
  static_assert(same<swarm::SwarmTracing, swarm::observability::SwarmTracing>);
  EXPECT_EQ(&swarm::SWARM_EVENTS, &swarm::observability::SWARM_EVENTS);
  EXPECT_EQ(&swarm::SWARM_METRICS, &swarm::observability::SWARM_METRICS);

  static_assert(same<swarm::CollaborationStrategyExtension,
                     swarm::extensions::CollaborationStrategyExtension>);
  static_assert(same<swarm::CommunicationProtocolExtension,
                     swarm::extensions::CommunicationProtocolExtension>);
  static_assert(
      same<swarm::ConflictStrategyExtension, swarm::extensions::ConflictStrategyExtension>);
  static_assert(
      same<swarm::ConsensusStrategyExtension, swarm::extensions::ConsensusStrategyExtension>);
  static_assert(
      same<swarm::DistributionStrategyExtension, swarm::extensions::DistributionStrategyExtension>);
  static_assert(same<swarm::PolicyExtension, swarm::extensions::PolicyExtension>);

  EXPECT_EQ(swarm::SwarmConfig{}.default_collaboration_strategy,
            swarm::CollaborationStrategyType::PEER_TO_PEER);
}

}  // namespace
