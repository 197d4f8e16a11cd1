// The swarm's nine enumerations of kinds and states.
//
// The three strategy enumerations are open (`host::OpenEnum`): requests and metadata name
// strategies by text and extensions add names of their own, so a value compares and hashes as its
// text. Their `members()` are the built-in names in order, and `parse` accepts exactly a member's
// value (ValueError otherwise, names and case variants included). The six others are closed
// `enum class`es read and written with `host::parse` / `host::to_string`.
//
//   DistributionStrategyType::parse("round_robin");        // ROUND_ROBIN
//   ConsensusStrategyType::MAJORITY_VOTE == "majority_vote";  // true
//   host::to_string(MessageType::REQUEST_RESPONSE);          // "request_response"
//   host::parse<SessionStatus>("expired");                   // SessionStatus::EXPIRED
#pragma once

#include <boost/describe/enum.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/open_enum.hpp"

namespace korvel::swarm::types {

namespace internal {
// The member of `members` whose value is exactly `text`; ValueError naming `type_name` otherwise.
const std::string& find_open_member(const std::vector<std::string>& members, std::string_view text,
                                    std::string_view type_name);
}  // namespace internal

// How a group of organizations works on one request.
class CollaborationStrategyType : public host::OpenEnum<CollaborationStrategyType> {
 public:
  using OpenEnum::OpenEnum;
  static const CollaborationStrategyType PEER_TO_PEER, HUB_AND_SPOKE, HIERARCHICAL, FEDERATED,
      MARKETPLACE, BLACKBOARD, SWARM;
  // The built-in members in declaration order.
  static const std::vector<CollaborationStrategyType>& members();
  // The member valued exactly `text`; ValueError for any other text.
  static CollaborationStrategyType parse(std::string_view text);
};
inline const CollaborationStrategyType CollaborationStrategyType::PEER_TO_PEER{"peer_to_peer"};
inline const CollaborationStrategyType CollaborationStrategyType::HUB_AND_SPOKE{"hub_and_spoke"};
inline const CollaborationStrategyType CollaborationStrategyType::HIERARCHICAL{"hierarchical"};
inline const CollaborationStrategyType CollaborationStrategyType::FEDERATED{"federated"};
inline const CollaborationStrategyType CollaborationStrategyType::MARKETPLACE{"marketplace"};
inline const CollaborationStrategyType CollaborationStrategyType::BLACKBOARD{"blackboard"};
inline const CollaborationStrategyType CollaborationStrategyType::SWARM{"swarm"};

// How the task distributor picks one organization for a task.
class DistributionStrategyType : public host::OpenEnum<DistributionStrategyType> {
 public:
  using OpenEnum::OpenEnum;
  static const DistributionStrategyType CAPABILITY, COST, PRIORITY, LATENCY, LOAD, AVAILABILITY,
      CONFIDENCE, ROUND_ROBIN, RANDOM;
  static const std::vector<DistributionStrategyType>& members();
  static DistributionStrategyType parse(std::string_view text);
};
inline const DistributionStrategyType DistributionStrategyType::CAPABILITY{"capability"};
inline const DistributionStrategyType DistributionStrategyType::COST{"cost"};
inline const DistributionStrategyType DistributionStrategyType::PRIORITY{"priority"};
inline const DistributionStrategyType DistributionStrategyType::LATENCY{"latency"};
inline const DistributionStrategyType DistributionStrategyType::LOAD{"load"};
inline const DistributionStrategyType DistributionStrategyType::AVAILABILITY{"availability"};
inline const DistributionStrategyType DistributionStrategyType::CONFIDENCE{"confidence"};
inline const DistributionStrategyType DistributionStrategyType::ROUND_ROBIN{"round_robin"};
inline const DistributionStrategyType DistributionStrategyType::RANDOM{"random"};

// How a proposal's votes become a decision.
class ConsensusStrategyType : public host::OpenEnum<ConsensusStrategyType> {
 public:
  using OpenEnum::OpenEnum;
  static const ConsensusStrategyType MAJORITY_VOTE, WEIGHTED_VOTE, CONFIDENCE, LEADER, RULE, HUMAN,
      TIMEOUT;
  static const std::vector<ConsensusStrategyType>& members();
  static ConsensusStrategyType parse(std::string_view text);
};
inline const ConsensusStrategyType ConsensusStrategyType::MAJORITY_VOTE{"majority_vote"};
inline const ConsensusStrategyType ConsensusStrategyType::WEIGHTED_VOTE{"weighted_vote"};
inline const ConsensusStrategyType ConsensusStrategyType::CONFIDENCE{"confidence"};
inline const ConsensusStrategyType ConsensusStrategyType::LEADER{"leader"};
inline const ConsensusStrategyType ConsensusStrategyType::RULE{"rule"};
inline const ConsensusStrategyType ConsensusStrategyType::HUMAN{"human"};
inline const ConsensusStrategyType ConsensusStrategyType::TIMEOUT{"timeout"};

// The kind of a swarm message.
enum class MessageType { DIRECT, BROADCAST, MULTICAST, PUBSUB, EVENT, REQUEST_RESPONSE, STREAMING };
BOOST_DESCRIBE_ENUM(MessageType, DIRECT, BROADCAST, MULTICAST, PUBSUB, EVENT, REQUEST_RESPONSE,
                    STREAMING)

// The state of a swarm message.
enum class MessageStatus { PENDING, SENT, DELIVERED, READ, FAILED, EXPIRED };
BOOST_DESCRIBE_ENUM(MessageStatus, PENDING, SENT, DELIVERED, READ, FAILED, EXPIRED)

// How a conflict between two organizations is settled.
enum class ConflictStrategyType {
  PRIORITY,
  CAPABILITY,
  HUMAN,
  POLICY,
  CONFIDENCE,
  VOTING,
  MEDIATION
};
BOOST_DESCRIBE_ENUM(ConflictStrategyType, PRIORITY, CAPABILITY, HUMAN, POLICY, CONFIDENCE, VOTING,
                    MEDIATION)

// The state of a collaboration session; COMPLETED, FAILED and EXPIRED are terminal.
enum class SessionStatus { ACTIVE, PAUSED, COMPLETED, FAILED, EXPIRED };
BOOST_DESCRIBE_ENUM(SessionStatus, ACTIVE, PAUSED, COMPLETED, FAILED, EXPIRED)

// Whether `status` is one a session never leaves by expiry.
constexpr bool is_terminal(SessionStatus status) {
  return status == SessionStatus::COMPLETED || status == SessionStatus::FAILED ||
         status == SessionStatus::EXPIRED;
}

// The state of a member organization; only ACTIVE ones receive tasks.
enum class OrganizationStatus { ACTIVE, INACTIVE, DEGRADED, ERROR };
BOOST_DESCRIBE_ENUM(OrganizationStatus, ACTIVE, INACTIVE, DEGRADED, ERROR)

// The state of a distributed task and of its assignment.
enum class TaskStatus { PENDING, ASSIGNED, IN_PROGRESS, COMPLETED, FAILED, CANCELLED };
BOOST_DESCRIBE_ENUM(TaskStatus, PENDING, ASSIGNED, IN_PROGRESS, COMPLETED, FAILED, CANCELLED)

using host::operators::operator<<;

}  // namespace korvel::swarm::types
