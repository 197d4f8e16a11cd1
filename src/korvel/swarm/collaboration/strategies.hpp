// The seven built-in collaboration strategies in one include.
//
//   collaboration::strategies::PeerToPeerStrategy peers;
#pragma once

#include "korvel/swarm/collaboration/strategies/blackboard.hpp"
#include "korvel/swarm/collaboration/strategies/federated.hpp"
#include "korvel/swarm/collaboration/strategies/hierarchical.hpp"
#include "korvel/swarm/collaboration/strategies/hub_and_spoke.hpp"
#include "korvel/swarm/collaboration/strategies/marketplace.hpp"
#include "korvel/swarm/collaboration/strategies/peer_to_peer.hpp"
#include "korvel/swarm/collaboration/strategies/swarm.hpp"
