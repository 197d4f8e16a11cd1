// `listen_on_loopback`: a listening TCP socket on 127.0.0.1 at a port the system picks, for the
// plain-socket peers of tests.
//
//   const auto [fd, port] = korvel::test::listen_on_loopback("MyPeer");
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace korvel::test {

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

// Raises std::runtime_error naming `peer` when there is none.
inline LoopbackListener listen_on_loopback(const std::string& peer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(peer + ": no listener on 127.0.0.1");
  }
  return {.fd = fd, .port = ntohs(address.sin_port)};
}

}  // namespace korvel::test
