#include "korvel/swarm/types/enums.hpp"

#include <algorithm>

#include "korvel/host/text.hpp"

namespace korvel::swarm::types {

namespace internal {

const std::string& find_open_member(const std::vector<std::string>& members, std::string_view text,
                                    std::string_view type_name) {
  auto found = std::find(members.begin(), members.end(), text);
  if (found == members.end()) {
    host::internal::throw_invalid_enum_value(host::repr_string(text), type_name);
  }
  return *found;
}

}  // namespace internal

namespace {

template <class E>
std::vector<std::string> values_of(const std::vector<E>& members) {
  std::vector<std::string> values;
  for (const auto& member : members) values.push_back(member.value());
  return values;
}

template <class E>
E parse_open(std::string_view text, std::string_view type_name) {
  static const std::vector<std::string> values = values_of(E::members());
  return E(internal::find_open_member(values, text, type_name));
}

}  // namespace

const std::vector<CollaborationStrategyType>& CollaborationStrategyType::members() {
  static const std::vector<CollaborationStrategyType> all{
      PEER_TO_PEER, HUB_AND_SPOKE, HIERARCHICAL, FEDERATED, MARKETPLACE, BLACKBOARD, SWARM};
  return all;
}
CollaborationStrategyType CollaborationStrategyType::parse(std::string_view text) {
  return parse_open<CollaborationStrategyType>(text, "CollaborationStrategyType");
}

const std::vector<DistributionStrategyType>& DistributionStrategyType::members() {
  static const std::vector<DistributionStrategyType> all{
      CAPABILITY, COST, PRIORITY, LATENCY, LOAD, AVAILABILITY, CONFIDENCE, ROUND_ROBIN, RANDOM};
  return all;
}
DistributionStrategyType DistributionStrategyType::parse(std::string_view text) {
  return parse_open<DistributionStrategyType>(text, "DistributionStrategyType");
}

const std::vector<ConsensusStrategyType>& ConsensusStrategyType::members() {
  static const std::vector<ConsensusStrategyType> all{
      MAJORITY_VOTE, WEIGHTED_VOTE, CONFIDENCE, LEADER, RULE, HUMAN, TIMEOUT};
  return all;
}
ConsensusStrategyType ConsensusStrategyType::parse(std::string_view text) {
  return parse_open<ConsensusStrategyType>(text, "ConsensusStrategyType");
}

}  // namespace korvel::swarm::types
