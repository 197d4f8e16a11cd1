// `AcceptCounter`: a loopback listener that takes every connection, closes it at once and counts
// it, for tests that must show no connection reached an address at all (not even one that sent
// nothing).
//
//   korvel::test::AcceptCounter internal;
//   ... code that must not connect to internal.port() ...
//   EXPECT_EQ(internal.accepted(), 0);
//
// It serves from a thread of its own, so the test's event loop talks to it over real sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "peers/loopback_listener.hpp"

namespace korvel::test {

class AcceptCounter {
 public:
  AcceptCounter() {
    const LoopbackListener listener = listen_on_loopback("AcceptCounter");
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }

  ~AcceptCounter() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }

  AcceptCounter(const AcceptCounter&) = delete;
  AcceptCounter& operator=(const AcceptCounter&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd watch{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&watch, 1, 20) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvel::test
