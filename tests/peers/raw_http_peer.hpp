// `RawHttpPeer`: a loopback HTTP/1.1 server on plain sockets, for tests that must end a
// connection at an exact byte: after a request was read and before any answer, after the status
// line, inside a body.
//
// Each connection is served by a thread of its own. A request is read whole (its body by
// Content-Length), recorded, then handed to the script, whose reply is written byte for byte and
// followed by what the reply says: the connection kept for the next request, closed, or reset.
//
//   korvel::test::RawHttpPeer peer([](const korvel::test::RawHttpPeer::Request& request) {
//     using Peer = korvel::test::RawHttpPeer;
//     if (request.path == "/pay") return Peer::Reply{"HTTP/1.1 200 OK\r\n", Peer::End::reset};
//     return Peer::ok("{}");
//   });
//   ... co_await client.request({.method = "POST", .url = peer.url("/pay")}) ...
//   EXPECT_EQ(peer.requests().size(), 1u);
//
// Declare the peer before the loop runs and let it outlive the loop: destroying it closes every
// connection and joins its threads. `Families::both` listens on [::1] too, at the same port, for
// a name ("localhost") that resolves to an address of each family.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peers/loopback_listener.hpp"

namespace korvel::test {

class RawHttpPeer {
 public:
  // A request as the peer read it.
  struct Request {
    std::string method;
    std::string path;
    std::string body;
    // The connection it came on (from 1, in the order accepted) and its place there (from 0).
    int connection = 0;
    int place = 0;
  };

  // What follows a reply: the connection waits for the next request, is closed, or is reset.
  enum class End { keep, close, reset };
  struct Reply {
    std::string bytes;
    End end = End::keep;
  };
  using Script = std::function<Reply(const Request&)>;

  // A whole 200 answer with `body`, the connection kept.
  static Reply ok(const std::string& body, const std::string& type = "application/json") {
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
  }

  enum class Families { ipv4, both };

  explicit RawHttpPeer(Script script, Families families = Families::ipv4)
      : script_(std::move(script)) {
    const LoopbackListener listener = listen_on_loopback("RawHttpPeer");
    listener_ = listener.fd;
    port_ = listener.port;
    if (families == Families::both) listen_on_ipv6();
    acceptor_ = std::thread([this] { accept_all(); });
  }

  ~RawHttpPeer() {
    stopping_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : servers_) thread.join();
    ::close(listener_);
    if (listener6_ >= 0) ::close(listener6_);
  }

  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Connections the peer closed or reset after a reply.
  int closed_by_peer() const { return closed_by_peer_; }

 private:
  void listen_on_ipv6() {
    listener6_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port_));
    if (listener6_ < 0 ||
        ::bind(listener6_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener6_, SOMAXCONN) != 0) {
      ::close(listener_);
      throw std::runtime_error("RawHttpPeer: no listener on [::1] at the port of 127.0.0.1");
    }
  }

  void accept_all() {
    pollfd waiting[] = {{.fd = listener_, .events = POLLIN, .revents = 0},
                        {.fd = listener6_, .events = POLLIN, .revents = 0}};
    const nfds_t listening = listener6_ >= 0 ? 2 : 1;
    while (!stopping_) {
      if (::poll(waiting, listening, 20) <= 0) continue;
      for (const pollfd& ready : waiting) {
        if (ready.fd < 0 || (ready.revents & POLLIN) == 0) continue;
        const int fd = ::accept4(ready.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
        const int number = static_cast<int>(++connections_);
        servers_.emplace_back([this, fd, number] { serve(fd, number); });
      }
    }
  }

  void serve(int fd, int number) {
    std::string in;
    for (int place = 0;; ++place) {
      Request request;
      if (!read_request(fd, in, request)) break;
      request.connection = number;
      request.place = place;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const Reply reply = script_(request);
      for (std::size_t sent = 0; sent < reply.bytes.size();) {
        const ssize_t n =
            ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (reply.end == End::keep) continue;
      if (reply.end == End::reset) {
        linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      forget(fd);
      ::close(fd);
      ++closed_by_peer_;
      return;
    }
    forget(fd);
    ::close(fd);
  }

  // Reads the next request on `fd` into `request`; false once the client has gone.
  static bool read_request(int fd, std::string& in, Request& request) {
    char buffer[65536];
    for (;;) {
      const std::size_t head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = in.substr(0, head_end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t field = head.find("\r\ncontent-length:");
        const std::size_t length =
            field == std::string::npos ? 0 : std::stoul(head.substr(field + 17));
        if (in.size() >= head_end + 4 + length) {
          const std::size_t space = in.find(' ');
          request.method = in.substr(0, space);
          request.path = in.substr(space + 1, in.find(' ', space + 1) - space - 1);
          request.body = in.substr(head_end + 4, length);
          in.erase(0, head_end + 4 + length);
          return true;
        }
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      in.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void forget(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  }

  Script script_;
  int listener_ = -1;
  int listener6_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> closed_by_peer_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> servers_;
  std::vector<Request> requests_;
  std::size_t connections_ = 0;
};

}  // namespace korvel::test
