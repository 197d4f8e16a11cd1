// A child's own network: the namespaces it enters before its program starts, and the sockets it
// makes there for its parent, who reaches into that network through them alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::infrastructure::process::internal {

// The most sockets a child's own network hands out.
constexpr std::size_t kMostNetworkSockets = 16;

// What the child needs to enter a network of its own, written out before it starts.
struct NetworkPlan {
  std::string uid_map;
  std::string gid_map;
  std::vector<std::uint16_t> listeners;
  std::size_t sockets = 0;
  int channel = -1;  // where the sockets are sent
};

// In the child, before its program starts: a user and a network namespace of its own (the user
// namespace grants the right to set up the network, as the same user) with its loopback up. Only
// calls that are safe in a child sharing its parent's memory. Returns an error number, 0 on
// success.
int make_private_network(const NetworkPlan& network) noexcept;

// Whether an error of make_private_network is the system's refusal of those namespaces (denied,
// none allowed, none built in) rather than a want of what any start needs (descriptors, memory).
bool namespaces_refused(int error) noexcept;

// In the child, in that network: the sockets asked for, made there and sent over `channel`. Same
// rules and result.
int hand_out_sockets(const NetworkPlan& network) noexcept;

// In the parent: the sockets the child sent over `channel`, or none when it sent none.
std::vector<int> receive_sockets(int channel);

}  // namespace korvel::infrastructure::process::internal
