// A loopback relay in front of a Redis server: it forwards the bytes of each connection both ways
// unchanged and, before forwarding what a client sent, calls `before` with it, so another writer
// can act at exactly the moment between two of a backend's requests. The server holds the data
// and answers; the relay only decides when the next request arrives.
//
//   RedisRelay relay(shared_redis_server().port());
//   relay.before = [&](std::string_view sent) { if (sent.find("HGETALL") ...) move_record(); };
//   RedisBackend store(relay.url(), {.prefix = prefix});
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::test_support {

class RedisRelay {
 public:
  explicit RedisRelay(int server_port) : server_port_(server_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the relay could not listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~RedisRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (auto& pipe : pipes_) pipe.join();
  }
  RedisRelay(const RedisRelay&) = delete;
  RedisRelay& operator=(const RedisRelay&) = delete;

  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  // Called on the relay's thread with each chunk a client sent, before it is forwarded.
  std::function<void(std::string_view)> before;

 private:
  void accept_all() {
    while (!stopping_) {
      pollfd ready{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(server_port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      pipes_.emplace_back([this, client, server] { relay(client, server); });
    }
  }

  // Forwards both ways until either side closes or the relay stops.
  void relay(int client, int server) {
    std::vector<char> buffer(1 << 16);
    pollfd ends[2] = {{.fd = client, .events = POLLIN, .revents = 0},
                      {.fd = server, .events = POLLIN, .revents = 0}};
    while (!stopping_) {
      if (::poll(ends, 2, 50) <= 0) continue;
      bool open = true;
      for (int side = 0; side < 2 && open; ++side) {
        if (!(ends[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::read(ends[side].fd, buffer.data(), buffer.size());
        if (got <= 0) {
          open = false;
          break;
        }
        if (side == 0 && before) {
          std::lock_guard lock(hook_mutex_);
          before(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
        open = write_all(ends[1 - side].fd, buffer.data(), static_cast<std::size_t>(got));
      }
      if (!open) break;
    }
    ::close(client);
    ::close(server);
  }

  static bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::write(fd, data, size);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  int server_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex hook_mutex_;
  std::thread acceptor_;
  std::vector<std::thread> pipes_;
};

}  // namespace korvel::test_support
