// The six kinds of swarm extension a host can file by name.
//
// Collaboration, distribution and consensus extensions are strategies of their kind: the engines
// that consult a registry call them exactly as their built-in strategies. Conflict,
// communication and policy extensions are filed and handed back, and nothing in the library
// calls them.
//
//   class Cheapest : public DistributionStrategyExtension {
//    public:
//     std::string name() const override { return "cheapest"; }
//     async::Task<interfaces::OrganizationPtr> select(interfaces::TaskPtr,
//                                                     interfaces::OrganizationList c) override {
//       co_return c.front();
//     }
//   };
#pragma once

#include <string>

#include "korvel/swarm/interfaces/collaboration.hpp"
#include "korvel/swarm/interfaces/consensus.hpp"
#include "korvel/swarm/interfaces/distribution.hpp"

namespace korvel::swarm::extensions {

class CollaborationStrategyExtension : public interfaces::CollaborationStrategy {};
class DistributionStrategyExtension : public interfaces::DistributionStrategy {};
class ConsensusStrategyExtension : public interfaces::ConsensusStrategy {};

// An extension known only by its name.
class NamedExtension {
 public:
  virtual ~NamedExtension() = default;
  virtual std::string name() const = 0;
};

class ConflictStrategyExtension : public NamedExtension {};
class CommunicationProtocolExtension : public NamedExtension {};
class PolicyExtension : public NamedExtension {};

}  // namespace korvel::swarm::extensions
