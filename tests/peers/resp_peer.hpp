// A scripted Redis-protocol peer on 127.0.0.1, for replies a real server never sends: a short or
// malformed EXEC, an array declaring more elements than follow, a SCAN cursor that never ends.
// It reads each command (an array of bulk strings, as clients send them) and writes back the
// bytes its script answers for it, verbatim, then closes the connection when the answer says so.
// The script runs on the peer's thread. Header-only; tests only.
//
//   RespPeer peer([](const RespPeer::Command& command) -> RespPeer::Answer {
//     if (command[0] == "EXEC") return "*0\r\n";
//     return command[0] == "MULTI" ? "+OK\r\n" : "+QUEUED\r\n";
//   });
//   RedisBackend store(peer.url());
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::test_support::peers {

class RespPeer {
 public:
  using Command = std::vector<std::string>;
  struct Answer {
    Answer(std::string bytes, bool then_close = false)  // NOLINT: a plain text is an answer
        : bytes(std::move(bytes)), then_close(then_close) {}
    std::string bytes;
    bool then_close;
  };
  using Script = std::function<Answer(const Command&)>;

  explicit RespPeer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("RespPeer cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe(stop_) != 0) throw std::runtime_error("RespPeer cannot make its stop pipe");
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RespPeer() {
    stopping_ = true;
    const char byte = 0;
    [[maybe_unused]] auto written = ::write(stop_[1], &byte, 1);
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  RespPeer(const RespPeer&) = delete;
  RespPeer& operator=(const RespPeer&) = delete;

  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  // Every command received so far, in order.
  std::vector<Command> commands() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The connections accepted so far.
  int accepted() const { return accepted_; }

 private:
  // Waits until `fd` is readable or the peer stops; false when stopping.
  bool wait_readable(int fd) const {
    pollfd watches[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                         {.fd = stop_[0], .events = POLLIN, .revents = 0}};
    while (!stopping_) {
      if (::poll(watches, 2, -1) < 0) continue;
      if (watches[1].revents != 0) return false;
      if (watches[0].revents != 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listener_)) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      connections_.emplace_back([this, fd] { talk(fd); });
    }
  }

  // One command from the front of `buffer` (consumed), or none while it is incomplete.
  static std::optional<Command> take_command(std::string& buffer) {
    std::size_t at = 0;
    const auto line = [&]() -> std::optional<std::string> {
      const std::size_t end = buffer.find("\r\n", at);
      if (end == std::string::npos) return std::nullopt;
      std::string text = buffer.substr(at, end - at);
      at = end + 2;
      return text;
    };
    const auto head = line();
    if (!head) return std::nullopt;
    if (head->empty() || (*head)[0] != '*') throw std::runtime_error("RespPeer: not an array");
    Command command(std::stoul(head->substr(1)));
    for (auto& argument : command) {
      const auto size = line();
      if (!size) return std::nullopt;
      const std::size_t length = std::stoul(size->substr(1));
      if (buffer.size() < at + length + 2) return std::nullopt;
      argument = buffer.substr(at, length);
      at += length + 2;
    }
    buffer.erase(0, at);
    return command;
  }

  void talk(int fd) {
    std::string buffer;
    char chunk[4096];
    bool open = true;
    while (open && wait_readable(fd)) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
      while (auto command = take_command(buffer)) {
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(*command);
        }
        const Answer answer = script_(*command);
        if (::send(fd, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL) < 0 ||
            answer.then_close) {
          open = false;
          break;
        }
      }
    }
    ::close(fd);
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor adds, and only before it ends
  mutable std::mutex mutex_;
  std::vector<Command> seen_;
};

}  // namespace korvel::test_support::peers
