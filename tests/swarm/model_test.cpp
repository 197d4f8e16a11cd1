#include <gtest/gtest.h>

#include <unordered_map>

#include "korvel/host/errors.hpp"
#include "korvel/swarm/buckets.hpp"
#include "korvel/swarm/errors.hpp"
#include "korvel/swarm/types.hpp"

namespace korvel::swarm {
namespace {

using namespace types;

TEST(SwarmEnums, OpenEnumerationsListMembersInOrderAndParseOnlyExactValues) {
  std::vector<std::string> names;
  for (const auto& member : DistributionStrategyType::members()) names.push_back(member.value());
  EXPECT_EQ(names,
            (std::vector<std::string>{"capability", "cost", "priority", "latency", "load",
                                      "availability", "confidence", "round_robin", "random"}));
  EXPECT_EQ(CollaborationStrategyType::members().size(), 7u);
  EXPECT_EQ(ConsensusStrategyType::members().size(), 7u);
  EXPECT_EQ(DistributionStrategyType::parse("round_robin"), DistributionStrategyType::ROUND_ROBIN);
  for (const char* bad : {"ROUND_ROBIN", "Round_Robin", "round-robin", " round_robin", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(DistributionStrategyType::parse(bad), host::ValueError);
  }
  EXPECT_THROW(ConsensusStrategyType::parse("LEADER"), host::ValueError);
  EXPECT_TRUE(ConsensusStrategyType::MAJORITY_VOTE == "majority_vote");
  std::unordered_map<ConsensusStrategyType, int> by_member{{ConsensusStrategyType::LEADER, 1}};
  EXPECT_EQ(by_member.count(ConsensusStrategyType("leader")), 1u);
}

TEST(SwarmEnums, ClosedEnumerationsReadAndWriteTheirValues) {
  EXPECT_EQ(host::to_string(MessageType::REQUEST_RESPONSE), "request_response");
  EXPECT_EQ(host::parse<MessageStatus>("failed"), MessageStatus::FAILED);
  EXPECT_EQ(host::parse<TaskStatus>("failed"), TaskStatus::FAILED);
  EXPECT_THROW(host::parse<SessionStatus>("ACTIVE"), host::ValueError);
  std::size_t total =
      7 + 9 + 7 + host::members<MessageType>().size() + host::members<MessageStatus>().size() +
      host::members<ConflictStrategyType>().size() + host::members<SessionStatus>().size() +
      host::members<OrganizationStatus>().size() + host::members<TaskStatus>().size();
  EXPECT_EQ(total, 58u);
  EXPECT_TRUE(is_terminal(SessionStatus::EXPIRED));
  EXPECT_FALSE(is_terminal(SessionStatus::PAUSED));
}

TEST(SwarmErrors, CodesMessagesAndDetails) {
  struct Case {
    std::function<void()> raise;
    std::string code;
    std::string message;
    Value details;
  };
  const std::vector<Case> cases = {
      {[] { throw OrganizationNotFoundError(""); }, "ORGANIZATION_NOT_FOUND",
       "Organization '' not found", Value{{"organization_id", ""}}},
      {[] { throw SessionNotFoundError("it's"); }, "SESSION_NOT_FOUND", "Session 'it's' not found",
       Value{{"session_id", "it's"}}},
      {[] { throw SwarmCapacityError("session namespace", 3); }, "SWARM_CAPACITY_EXCEEDED",
       "swarm session namespace limit reached (3); release one first or raise the limit in the "
       "swarm config",
       Value{{"resource", "session namespace"}, {"limit", 3}}},
      {[] { throw SecurityViolationError(); }, "SECURITY_VIOLATION", "Security violation",
       Value::object()},
      {[] { throw DistributionError("no"); }, "UNKNOWN_ERROR", "no", Value::object()},
      {[] {
         throw CommunicationError("late", "REPLY_TIMEOUT", Value{{"c", 1}});
       },
       "REPLY_TIMEOUT", "late", Value{{"c", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      FAIL();
    } catch (const SwarmError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.details().dump(), c.details.dump());  // key order counts here
    }
  }
  EXPECT_THROW(throw ConflictResolutionError("x"), KorvelError);
  try {
    throw ConflictResolutionError("x");
  } catch (const ConsensusError&) {
    FAIL() << "a sibling class caught it";
  } catch (const ConflictResolutionError& e) {
    EXPECT_EQ(e.class_name(), "ConflictResolutionError");
  }
}

TEST(SwarmRecords, DefaultsAreFreshAndCompareByValue) {
  MessageEnvelope a, b;
  EXPECT_NE(a.message, b.message);
  EXPECT_EQ(a, b);
  a.message->message_id = "m1";
  EXPECT_NE(a, b);
  EXPECT_FALSE(Conflict{}.resolution.has_value());
  EXPECT_EQ(ConflictResolution{}.resolution, "");
  SwarmRequest request;
  EXPECT_FALSE(request.organization_id || request.participants || request.task);
  EXPECT_TRUE(request.metadata.is_null());
  SwarmConfig config;
  EXPECT_EQ(config.default_collaboration_strategy, CollaborationStrategyType::PEER_TO_PEER);
  EXPECT_EQ(config.default_distribution_strategy, DistributionStrategyType::CAPABILITY);
  EXPECT_EQ(config.default_consensus_strategy, ConsensusStrategyType::MAJORITY_VOTE);
  EXPECT_FALSE(config.max_sessions || config.session_timeout || config.max_namespaces);
  OrganizationDescriptor one{.metadata = Value{{"a", 1}, {"b", 2}}};
  OrganizationDescriptor two{.metadata = Value{{"b", 2}, {"a", 1}}};
  EXPECT_EQ(one, two);
}

using Bucket = std::vector<int>;

TEST(TenantBuckets, CapCountsNamedNamespacesOnlyAndOnlyOnCreation) {
  OrderedMap<std::string, Bucket> buckets;
  int made = 0;
  auto factory = [&] {
    ++made;
    return Bucket{};
  };
  const OpenBucketOptions cap2{.max_namespaces = 2, .resource = "session"};
  open_bucket(buckets, "a", factory, cap2).push_back(1);
  open_bucket(buckets, "b", factory, cap2);
  open_bucket(buckets, std::nullopt, factory, cap2);  // the default never counts
  try {
    open_bucket(buckets, "c", factory, cap2);
    FAIL();
  } catch (const SwarmCapacityError& e) {
    EXPECT_EQ(e.details()["resource"], "session namespace");
    EXPECT_EQ(e.details()["limit"], 2);
  }
  EXPECT_EQ(buckets.keys(), (std::vector<std::string>{"a", "b", "__default__"}));
  EXPECT_EQ(made, 3);
  EXPECT_EQ(open_bucket(buckets, "a", factory, cap2), Bucket{1});  // existing: no factory call
  EXPECT_EQ(made, 3);
  buckets.erase("b");
  open_bucket(buckets, "c", factory, cap2);
  // Over the cap already: existing namespaces stay reachable, only a new one is refused.
  EXPECT_NO_THROW(open_bucket(buckets, "a", factory, {.max_namespaces = 1}));
  EXPECT_THROW(open_bucket(buckets, "d", factory, {.max_namespaces = 1}), SwarmCapacityError);
  EXPECT_NO_THROW(open_bucket(buckets, "e", factory, {.max_namespaces = 0}));
  EXPECT_NO_THROW(open_bucket(buckets, "f", factory));
  EXPECT_THROW(open_bucket(buckets, "g", factory, {.max_namespaces = -1}), SwarmCapacityError);
}

TEST(TenantBuckets, ReadsNeverCreateAndRefuseTheReservedName) {
  OrderedMap<std::string, Bucket> buckets;
  Bucket empty;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(&read_bucket(buckets, "x", empty), &empty);
  EXPECT_TRUE(buckets.empty());
  EXPECT_THROW(read_bucket(buckets, "__default__", empty), host::ValueError);
  EXPECT_THROW(open_bucket(buckets, "__default__", [] { return Bucket{}; }), host::ValueError);
  EXPECT_THROW(open_bucket(buckets, "y", []() -> Bucket { throw host::RuntimeError("no"); },
                           {.max_namespaces = 5}),
               host::RuntimeError);
  EXPECT_TRUE(buckets.empty());
}

}  // namespace
}  // namespace korvel::swarm
