// What the swarm/collaboration/strategies/peer_to_peer.hpp example leaves to the reader.
#pragma once

#include "../../../../collaboration_names.hpp"
