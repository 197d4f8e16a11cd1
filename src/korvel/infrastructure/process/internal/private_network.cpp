#include "korvel/infrastructure/process/internal/private_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace korvel::infrastructure::process::internal {

namespace {

// One byte with room for every socket a network hands out; it points into itself, so it stays
// where it was made.
struct SocketMessage {
  SocketMessage() noexcept {
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = space.data();
    message.msg_controllen = space.size();
  }
  SocketMessage(const SocketMessage&) = delete;
  SocketMessage& operator=(const SocketMessage&) = delete;

  std::array<char, CMSG_SPACE(sizeof(int) * kMostNetworkSockets)> space{};
  char byte = 0;
  iovec payload{.iov_base = &byte, .iov_len = 1};
  msghdr message{};
};

bool write_text(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

}  // namespace

int make_private_network(const NetworkPlan& network) noexcept {
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return errno;
  // Without the right to set groups in the namespace the group map may be written.
  if (!write_text("/proc/self/setgroups", "deny") && errno != ENOENT) return errno;
  if (!write_text("/proc/self/uid_map", network.uid_map)) return errno;
  if (!write_text("/proc/self/gid_map", network.gid_map)) return errno;
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return errno;
  ifreq loopback{};
  std::memcpy(loopback.ifr_name, "lo", 3);
  if (ioctl(control, SIOCGIFFLAGS, &loopback) != 0) return errno;
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) return errno;
  close(control);
  return 0;
}

bool namespaces_refused(int error) noexcept {
  return error == EPERM || error == EACCES || error == ENOSPC || error == EUSERS || error == EINVAL;
}

int hand_out_sockets(const NetworkPlan& network) noexcept {
  std::array<int, kMostNetworkSockets> sockets{};
  std::size_t count = 0;
  for (const std::uint16_t port : network.listeners) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
      return errno;
    }
    sockets[count++] = listener;
  }
  for (std::size_t i = 0; i < network.sockets; ++i) {
    const int plain = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (plain < 0) return errno;
    sockets[count++] = plain;
  }
  SocketMessage carrier;
  msghdr& message = carrier.message;
  message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int) * count);
  std::memcpy(CMSG_DATA(header), sockets.data(), sizeof(int) * count);
  if (sendmsg(network.channel, &message, MSG_NOSIGNAL) != 1) return errno;
  return 0;
}

std::vector<int> receive_sockets(int channel) {
  SocketMessage carrier;
  msghdr& message = carrier.message;
  std::vector<int> sockets;
  if (recvmsg(channel, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1) return sockets;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      sockets.push_back(fd);
    }
  }
  return sockets;
}

}  // namespace korvel::infrastructure::process::internal
